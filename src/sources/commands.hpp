/*
 * Two task commands that answer through the Reply they are handed.
 */
#pragma once
#include "app/command.hpp"

namespace tovel::sources {

// Tasks.
void fetch_source(Application& app, Invocation call, Reply reply);
void fetch_cover(Application& app, Invocation call, Reply reply);

}  // namespace tovel::sources

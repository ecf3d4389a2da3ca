#pragma once
#include "app/command.hpp"

namespace tovel::profile {

// Tasks.
void profile_read(Application& app, Invocation call, Reply reply);
void profile_write(Application& app, Invocation call, Reply reply);
void token_store(Application& app, Invocation call, Reply reply);
void token_read(Application& app, Invocation call, Reply reply);
void token_delete(Application& app, Invocation call, Reply reply);

}  // namespace tovel::profile

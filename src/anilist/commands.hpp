#pragma once
#include "app/command.hpp"

namespace tovel::anilist {

// Tasks.
void open_anilist_page(Application& app, Invocation call, Reply reply);

}  // namespace tovel::anilist

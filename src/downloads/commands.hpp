#pragma once
#include "app/command.hpp"

namespace tovel::downloads {

// Main thread.
CommandResult download_start(Application& app, const Invocation& call);
CommandResult download_list(Application& app, const Invocation& call);
CommandResult download_open(Application& app, const Invocation& call);
CommandResult download_remove(Application& app, const Invocation& call);

}  // namespace tovel::downloads

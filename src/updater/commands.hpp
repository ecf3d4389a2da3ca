#pragma once
#include "app/command.hpp"

namespace tovel::updater {

// Main thread. {version, platform "linux", supported true}.
CommandResult update_info(Application& app, const Invocation& call);

}  // namespace tovel::updater

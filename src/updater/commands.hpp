#pragma once
#include "app/command.hpp"

namespace tovel::updater {

// Main thread. {version, platform "linux", supported true}.
CommandResult update_info(Application& app, const Invocation& call);

// Tasks.
void check_update(Application& app, Invocation call, Reply reply);
void download_update(Application& app, Invocation call, Reply reply);
void install_update(Application& app, Invocation call, Reply reply);

}  // namespace tovel::updater

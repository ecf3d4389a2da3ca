#pragma once
#include "app/command.hpp"

namespace tovel {

// Main thread. BootstrapInfo: {serverUrl "", token "", capabilities {partyStatus true}}.
CommandResult bootstrap(Application& app, const Invocation& call);

}  // namespace tovel

#pragma once
// The command handler of the window shell. Main thread.
#include <map>
#include <string>

#include "app/application.hpp"
#include "app/command_table.hpp"
#include "shell/shell.hpp"

namespace tovel {

// Answers false for a name that is not a command (the shell then refuses the call);
// otherwise the call is answered now or, for task commands, when its task ends.
bool dispatch_command(Application& app, shell::CommandCall call);

// The call's argument object reduced to the command's keys, or the bridge's
// argument error. `unreadable` names arguments the bridge's strict reader refused, with its text.
Result<Json> decode_arguments(const CommandSpec& spec, const Json& args,
                              const std::map<std::string, std::string, std::less<>>& unreadable = {});

}  // namespace tovel

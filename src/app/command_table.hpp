#pragma once
// The commands of the web interface: their argument keys, where they run and
// who answers them. Each area fills in its handlers.
#include <string_view>
#include <vector>

#include "app/command.hpp"

namespace tovel {

enum class ArgKind { text, boolean, value };

struct ArgSpec {
  const char* key;
  ArgKind kind;
  // Reads the value further; its error text becomes part of the argument error.
  Result<void> (*read)(const Json& value) = nullptr;
};

enum class RunMode {
  main_thread,  // answered on the main thread, at once
  task,         // started as a task
  // Started on the dispatching thread: the handler only hands its work on
  // (a fetch permit, the blocking pool) and never blocks, so a hop to a task
  // thread would only add a thread wake-up to every call.
  hand_off,
};

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  RunMode mode;
  SyncHandler sync = nullptr;  // main_thread commands
  TaskHandler task = nullptr;  // task and hand_off commands
};

const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

}  // namespace tovel

#pragma once
// What the application asks of the window shell. The desktop implementation
// (GTK 4 + WebKitGTK) and the headless one used by tests and tovel-invoke both
// provide it; nothing outside src/shell sees a toolkit type.
#include <functional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace tovel::shell {

// One call of a command from a web view, after the access rules let it through.
struct CommandCall {
  std::string command;
  Json args;
  std::string label;  // of the calling web view, bound natively
  // Answers the call exactly once; may be called from any thread.
  std::function<void(CommandResult)> respond;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs `work` on the main thread. Any thread.
  virtual void post_main(std::function<void()> work) = 0;
  // Sends an event to the web view with this label. Only enqueues it for the main
  // thread and never waits, so it is safe under any lock. Any thread.
  virtual void emit(std::string_view label, std::string_view event, Json payload) = 0;
  // Ends the event loop and the process with this code. Any thread.
  virtual void exit(int code) = 0;
};

}  // namespace tovel::shell

#pragma once
// The desktop window shell: event loop, single instance, windows and web views.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "context/context.hpp"
#include "shell/shell.hpp"

namespace tovel::shell {

struct DesktopShellConfig {
  const context::GeneratedContext* context = nullptr;
  // Runs every call that passed the access rules; answers false for an unknown name. Main thread.
  std::function<bool(CommandCall)> command_handler;
  // Runs once on the main thread when the event loop is ready; an error ends the
  // application at start-up.
  std::function<Result<void>(Shell&)> setup;
  // The running instance's answer to a second start. Main thread.
  std::function<void(Shell&)> on_second_instance;
  // Pages' console messages go to standard output (test builds).
  bool console_messages = false;
  // Test builds only: every http(s) request of the engine goes through this
  // proxy ("http://host:port"), except requests to the hosts of proxy_bypass
  // (GLib's ignore-hosts forms: names, addresses, "*.domain", address ranges).
  std::string proxy;
  std::vector<std::string> proxy_bypass;
};

class DesktopShell : public Shell {
 public:
  // Main thread: runs the event loop until the application ends; answers the exit
  // code. A second start hands over to the running instance and answers 0 at once.
  virtual int run() = 0;
};

// Fails when the toolkit cannot be started (no display, for example). Main thread.
Result<std::unique_ptr<DesktopShell>> create_desktop_shell(DesktopShellConfig config);

}  // namespace tovel::shell

#pragma once
// The application's entry. Main thread.

#include <functional>
#include <string>
#include <vector>

namespace tovel {

class Application;

// What a test build adds to the desktop application; the shipped program passes nothing.
struct DesktopExtras {
  // Runs on the main thread right after the set-up step succeeded.
  std::function<void(Application&)> after_setup;
  // Pages' console messages go to standard output.
  bool console_messages = false;
  // The engine's requests go through this proxy (empty: none), except those to
  // the hosts of proxy_bypass.
  std::string proxy;
  std::vector<std::string> proxy_bypass;
};

// "--version" as the one argument prints the version and answers 0; anything
// else starts the desktop application and answers its exit code. Start-up
// failures write their message and cause to standard error and answer 101.
int run_application(int argc, char** argv);

// Starts the desktop application (the command line is not read) and answers its exit code.
int run_desktop(const DesktopExtras& extras);

}  // namespace tovel

#pragma once
// The application's entry. Main thread.

namespace tovel {

// "--version" as the one argument prints the version and answers 0; anything
// else starts the desktop application and answers its exit code. Start-up
// failures write their message and cause to standard error and answer 101.
int run_application(int argc, char** argv);

}  // namespace tovel

#pragma once
// The real dispatcher, states and context around a headless shell, driven from
// the calling thread as the main thread. Used by tovel-invoke and the tests.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/application.hpp"
#include "app/dispatcher.hpp"
#include "app/states.hpp"
#include "context/context.hpp"
#include "shell/headless_shell.hpp"

namespace tovel::testing {

class HeadlessApp {
 public:
  HeadlessApp();
  ~HeadlessApp();

  // Dispatches one call as the window shell would for a web view of `label`
  // (the access rules count as passed) and waits for its answer.
  CommandResult call(const std::string& label, const std::string& command, const Json& args,
                     std::chrono::milliseconds limit = std::chrono::seconds(30));

  Application& app() { return *app_; }
  shell::HeadlessShell& shell() { return shell_; }
  Runtime& runtime() { return *runtime_; }

 private:
  context::GeneratedContext context_;
  shell::HeadlessShell shell_;
  StateRegistry states_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Application> app_;
};

}  // namespace tovel::testing

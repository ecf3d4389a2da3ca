#pragma once
// The application handle that every command and task receives. It lives until
// the process ends.
#include <string_view>

#include "app/result.hpp"
#include "app/runtime.hpp"
#include "app/state_registry.hpp"
#include "context/context.hpp"
#include "shell/shell.hpp"

namespace tovel {

class Application {
 public:
  Application(const context::GeneratedContext& context, shell::Shell& shell, Runtime& runtime,
              StateRegistry& states)
      : context_(context), shell_(shell), runtime_(runtime), states_(states) {}

  const context::GeneratedContext& context() const { return context_; }
  shell::Shell& shell() { return shell_; }
  Runtime& runtime() { return runtime_; }
  StateRegistry& states() { return states_; }

  template <class T>
  T& state() {
    return states_.get<T>();
  }

  // Events go to the main web view only.
  void emit_main(std::string_view event, Json payload) { shell_.emit("main", event, std::move(payload)); }

 private:
  const context::GeneratedContext& context_;
  shell::Shell& shell_;
  Runtime& runtime_;
  StateRegistry& states_;
};

}  // namespace tovel

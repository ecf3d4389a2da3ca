#pragma once
// The shape of a command handler, as the dispatcher calls it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/application.hpp"
#include "app/result.hpp"

namespace tovel {

inline constexpr const char* kNotAllowed = "Nicht freigegeben.";
inline constexpr const char* kNotYetAvailable = "Funktion noch nicht verfügbar.";

// One decoded call: the command's argument keys are present and of their type.
struct Invocation {
  std::string command;
  std::string label;  // the calling web view
  Json args;          // an object holding exactly the command's keys
};

// Answers a call exactly once, from any thread. Dropping it unanswered answers
// with an error, so no page waits forever.
class Reply {
 public:
  explicit Reply(std::function<void(CommandResult)> respond);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void operator()(CommandResult result);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The main-window gate: only the web view labelled exactly "main" may call.
inline bool from_main(const Invocation& call) { return call.label == "main"; }

using SyncHandler = CommandResult (*)(Application& app, const Invocation& call);
using TaskHandler = void (*)(Application& app, Invocation call, Reply reply);

}  // namespace tovel

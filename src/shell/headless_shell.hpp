#pragma once
// A shell without windows: a main-thread work queue that the owner drives. Used
// by tovel-invoke and the native tests in place of the desktop shell.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "shell/shell.hpp"

namespace tovel::shell {

class HeadlessShell final : public Shell {
 public:
  using EventObserver = std::function<void(std::string_view label, std::string_view event, const Json& payload)>;

  void post_main(std::function<void()> work) override;
  void emit(std::string_view label, std::string_view event, Json payload) override;
  void exit(int code) override;

  // Observes events on the main thread, in the order sent.
  void set_event_observer(EventObserver observer) { observer_ = std::move(observer); }

  // Main thread: runs queued work until `done` holds, exit() was called or `limit` passed.
  // Answers whether `done` held.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Main thread: runs what is queued now.
  void drain();

  std::optional<int> exit_code() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  EventObserver observer_;
};

}  // namespace tovel::shell

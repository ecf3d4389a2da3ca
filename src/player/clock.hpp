#pragma once
// The steady clock and timers of the player (watchdog, sleep-timer tick, filter
// limit). Tests put a clock of their own in DesktopState before they start work.
#include <chrono>
#include <functional>

#include "app/runtime.hpp"

namespace tovel::player {

using SteadyTime = std::chrono::steady_clock::time_point;

class PlayerClock {
 public:
  virtual ~PlayerClock() = default;
  // Any thread.
  virtual SteadyTime now() const { return std::chrono::steady_clock::now(); }
  // Starts `work` as a task of `runtime` once `delay` has passed. Any thread.
  virtual void after(Runtime& runtime, std::chrono::milliseconds delay, std::move_only_function<void()> work) {
    runtime.spawn_after(delay, std::move(work));
  }
};

}  // namespace tovel::player

#pragma once
// The sleep timer: arming, the deadline check, its reports and the expiry.
// Lock order everywhere: the player lock before the timer lock.
#include <chrono>
#include <cstdint>
#include <string>

#include "app/application.hpp"
#include "player/session.hpp"

namespace tovel::player {

inline constexpr const char* kSleepRange = "Sleep-Timer: aus, Folgenende oder 1–180 Minuten erwartet.";
inline constexpr const char* kSleepDeadlineRange = "Ungültiger Timer-Zeitraum.";

// How long a minute lasts: 60 s, or for the self-test harness (only with a
// fixture address) the given milliseconds: decimal digits after an optional
// "+", clamped to 250 to 60000. Pure.
std::chrono::milliseconds minute_length(const char* fixture_url, const char* minute_ms);

// Whole seconds until `deadline`, rounded up; 0 once it has passed. Pure.
std::int64_t remaining_seconds(SteadyTime deadline, SteadyTime now);

struct SleepReport {
  std::int32_t minutes = 0;
  std::int64_t remaining_seconds = 0;
};
// Off 0/0, minutes the armed minutes and the seconds left, end of episode -1/-1. Pure.
SleepReport sleep_report(const SleepTimer& timer, SteadyTime now);

// Fires a due minutes timer and, once per player label, asks the main thread for the expiry.
void check_sleep_deadline(Application& app);

// Reports the state to the main web view and the overlay when forced or changed.
void publish_sleep_timer(Application& app, bool forced);

// The expiry for `label`, when `generation` is still current. Main thread.
void apply_sleep_expiry(Application& app, const std::string& label, std::uint64_t generation);

}  // namespace tovel::player

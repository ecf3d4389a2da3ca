#pragma once
// Records of the player kept in DesktopState behind the player and timer locks.
#include <cstdint>
#include <optional>
#include <string>

#include "app/result.hpp"

namespace tovel::player {

enum class SleepMode { off, minutes, end_of_episode };

struct SleepTimer {
  SleepMode mode = SleepMode::off;
  int armed_minutes = 0;
  std::optional<std::int64_t> deadline_ms;  // milliseconds since the epoch
  bool fired = false;
  std::uint64_t generation = 0;
  std::optional<std::string> fired_for_label;
  std::optional<Json> last_published;
};

struct PlayerSession {
  std::string label;  // "player-" and a running number
  Json options;       // the validated PlayerOptions
  Json last_status;   // the last PlayerEvent-shaped status; null before the first
};

}  // namespace tovel::player

#pragma once
// Records of the player kept in DesktopState behind the player and timer locks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "player/clock.hpp"
#include "player/options.hpp"

namespace tovel::player {

enum class SleepMode { off, minutes, end_of_episode };

// What the sleep timer last reported, so that only changes are reported again.
struct PublishedSleep {
  std::string label;
  std::int32_t minutes = 0;
  std::int64_t remaining_seconds = 0;
  bool operator==(const PublishedSleep&) const = default;
};

struct SleepTimer {
  SleepMode mode = SleepMode::off;
  std::int32_t armed_minutes = 0;
  std::optional<SteadyTime> deadline;  // meaningful in the minutes mode only
  bool fired = false;                  // playback stays paused until an explicit play
  std::uint64_t generation = 0;        // a scheduled expiry acts only while unchanged
  std::optional<std::string> fired_for;  // the player label the expiry last ran for
  std::optional<PublishedSleep> last_published;
};

// Once set, the player web view may not navigate its main frame any more. The
// record and the view's navigation hook each hold a reference.
using NavigationLock = std::shared_ptr<std::atomic<bool>>;

struct PlayerSession {
  std::string label;  // "player-" and a running number
  PlayerOptions options;  // `url` as received
  std::string saved_title;
  bool saved_fullscreen = false;
  Json last_status;  // the last accepted status of the page, keys sorted
  std::string media_id;
  double media_score = -1.0;
  bool video_seen = false;
  NavigationLock navigation_lock = std::make_shared<std::atomic<bool>>(false);
  std::optional<Json> intro;
  std::optional<Json> next_preview;
  std::optional<Json> party_status;
};

}  // namespace tovel::player

#pragma once
// Managed state of the desktop application.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/async_semaphore.hpp"
#include "app/poison_mutex.hpp"
#include "net/http_client.hpp"
#include "player/clock.hpp"
#include "player/session.hpp"

namespace tovel {

inline constexpr const char* kPlayerLockPoisoned = "Playersperre beschädigt.";
inline constexpr const char* kTimerLockPoisoned = "Timersperre beschädigt.";

// Code that needs both locks takes `player` first, then `timer`.
struct DesktopState {
  explicit DesktopState(net::HttpClient shared_client)
      : client(std::move(shared_client)), fetch_slots(AsyncSemaphore::create(4)) {}

  net::HttpClient client;
  PoisonMutex<player::SleepTimer> timer;
  PoisonMutex<std::optional<player::PlayerSession>> player;
  // Player labels: every opening that gets as far as taking one counts it up.
  std::atomic<std::uint64_t> player_labels{0};
  // Openings of the player run one at a time, in arrival order.
  std::shared_ptr<AsyncSemaphore> player_openings = AsyncSemaphore::create(1);
  // Serialises the appends to the test event log of all threads.
  std::mutex event_log;
  std::shared_ptr<player::PlayerClock> clock = std::make_shared<player::PlayerClock>();
  // Shared by fetch_source and fetch_cover: each holds one for its whole network work.
  std::shared_ptr<AsyncSemaphore> fetch_slots;
};

}  // namespace tovel

#pragma once
// Managed state of the desktop application.
#include <memory>
#include <optional>

#include "app/async_semaphore.hpp"
#include "app/poison_mutex.hpp"
#include "net/http_client.hpp"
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
  // Shared by fetch_source and fetch_cover: each holds one for its whole network work.
  std::shared_ptr<AsyncSemaphore> fetch_slots;
};

}  // namespace tovel

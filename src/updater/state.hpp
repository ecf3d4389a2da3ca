#pragma once
// Managed state of the updater: one permit over the pending update. The update
// commands only try to take it and answer "Update beschäftigt." when it is held.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/async_semaphore.hpp"
#include "updater/manifest.hpp"

namespace tovel::updater {

inline constexpr const char* kUpdateBusy = "Update beschäftigt.";

struct PendingUpdate {
  Release release;
  std::optional<std::filesystem::path> file;  // the downloaded, verified file, once there
  std::uint64_t expected_size = 0;
};

class UpdaterState {
 public:
  UpdaterState() : permit_(AsyncSemaphore::create(1)) {}

  // The slot and the permit that guards it. Nothing when another command holds it.
  struct Access {
    AsyncSemaphore::Permit permit;
    std::optional<PendingUpdate>* slot;
  };
  std::optional<Access> try_lock() {
    auto permit = permit_->try_acquire();
    if (!permit) return std::nullopt;
    return Access{std::move(*permit), &pending_};
  }

 private:
  std::shared_ptr<AsyncSemaphore> permit_;
  std::optional<PendingUpdate> pending_;
};

}  // namespace tovel::updater

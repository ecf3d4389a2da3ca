#pragma once
// Shared pieces of the transfer tests: a fake clock that only moves when slept
// on, and a transfer context over a temporary profile folder.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "downloads/media_environment.hpp"
#include "downloads/transfer_context.hpp"

namespace tovel::downloads::testing {

struct FakeClock {
  std::mutex mutex;
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> on_sleep;

  MediaClock clock() {
    return {[this] {
              std::lock_guard lock(mutex);
              return now;
            },
            [this](std::chrono::milliseconds d) {
              {
                std::lock_guard lock(mutex);
                now += d;
                sleeps.push_back(d);
              }
              if (on_sleep) on_sleep();
            }};
  }
  std::chrono::milliseconds slept() {
    std::lock_guard lock(mutex);
    std::chrono::milliseconds total{0};
    for (auto d : sleeps) total += d;
    return total;
  }
};

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovel-transfers-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline TransferContext make_context(const std::filesystem::path& profile_folder,
                                    std::shared_ptr<const MediaEnvironment> env,
                                    std::shared_ptr<StorageLock> lock = std::make_shared<StorageLock>()) {
  TransferContext ctx;
  ctx.folder = profile_folder;
  ctx.cancel = std::make_shared<std::atomic<bool>>(false);
  ctx.storage_lock = std::move(lock);
  ctx.environment = std::move(env);
  return ctx;
}

}  // namespace tovel::downloads::testing

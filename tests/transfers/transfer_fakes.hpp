/*
 * Lets the tests run whole transfers without waiting in real time. A Download puts its clock and a
 * fixed amount of free space into one environment that its context shares, so a test may still
 * change limits and hooks between construction and fetch. The fetch hands URL, kind, folder and
 * context to fetch_media, and the result is read back from disk. The clock functions point back
 * into the FakeClock object, so it has to outlive their use.
 */
#pragma once
// Shared pieces of the transfer tests: a fake clock that only moves when slept
// on, a transfer context over a temporary profile folder, and one download
// into a folder of that profile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "downloads/fetch_media.hpp"
#include "downloads/media_environment.hpp"
#include "downloads/transfer_context.hpp"
#include "net/url.hpp"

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
              // Runs after the mutex is released, because hooks call slept(), which takes the same
              // non-recursive mutex and would deadlock.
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
    // mkdtemp writes the final name into pattern, so the path is built only after the call; on
    // failure it stays empty.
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

// The default lock is made anew on each call, so two contexts share a lock only when the caller
// passes the same one.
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

// A missing file gives an empty string, the same as an empty file.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// EXPECT records a parse failure without stopping the test, which goes on with an empty URL.
inline net::Url url(const std::string& text) {
  auto parsed = net::parse_url(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(net::Url{});
}

// One download: a profile folder with the download's own folder inside it, a
// fake clock and plenty of free space; status texts are recorded.
struct Download {
  TempFolder profile;
  FakeClock clock;
  std::shared_ptr<MediaEnvironment> env = std::make_shared<MediaEnvironment>();
  TransferContext ctx;
  std::vector<std::string> statuses;
  std::filesystem::path folder;
  std::string default_kind = "auto";  // the kind of a fetch that names none

  Download() {
    env->clock = clock.clock();
    env->free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1ULL << 40); };
    // The context's folder is the profile, one level above the download's own folder, so files of
    // other downloads count towards the folder limit too.
    ctx = make_context(profile.path(), env);
    ctx.on_status = [this](std::string_view status) { statuses.emplace_back(status); };
    folder = profile.path() / "0123456789abcdef0123456789abcdef";
    std::filesystem::create_directories(folder);
  }
  Result<void> fetch(const std::string& source, std::string_view kind = {},
                     std::optional<std::string> referer = std::nullopt) {
    std::optional<net::Url> ref;
    if (referer) ref = url(*referer);
    return fetch_media(url(source), ref, kind.empty() ? std::string_view(default_kind) : kind, folder, ctx);
  }
  std::string media() { return read_file(folder / "media.mp4"); }
};

}  // namespace tovel::downloads::testing

#pragma once
// What a transfer takes from its surroundings: the storage limits, the clock of
// its back-off waits and the free-space query. Tests inject short limits and a
// fake clock; a context without an environment uses the real ones.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace tovel::downloads {

struct TransferContext;
class MediaFile;

struct MediaLimits {
  std::uint64_t download_bytes = 2'147'483'648ULL;   // one download, all its files
  std::uint64_t folder_bytes = 10'737'352'704ULL;    // one profile folder (10 GiB less 64 KiB)
  std::uint64_t free_reserve = 268'435'456ULL;       // must stay free beyond the write
  std::uint64_t mp4_bytes = 2'147'483'648ULL;        // announced size of one MP4 file
};

struct MediaClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep_for;
};

struct MediaEnvironment {
  MediaLimits limits;
  MediaClock clock;  // empty members: the steady clock and a real sleep
  // Free bytes of the volume holding a folder; none when the query fails. Empty: statvfs.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
  // Flushes a stored HLS segment to the device; false when that fails. Empty: fsync.
  std::function<bool(MediaFile&)> flush_file;
};

const MediaEnvironment& media_environment(const TransferContext& ctx);

std::chrono::steady_clock::time_point clock_now(const MediaEnvironment& env);
void clock_sleep(const MediaEnvironment& env, std::chrono::milliseconds duration);
std::optional<std::uint64_t> volume_free_space(const MediaEnvironment& env, const std::filesystem::path& folder);

}  // namespace tovel::downloads

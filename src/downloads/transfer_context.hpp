#pragma once
// The context of one running download, shared by its job and its transfers.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "downloads/storage.hpp"

namespace tovel::downloads {

struct MediaEnvironment;

// The status text of a transfer that goes on after a broken connection.
inline constexpr std::string_view kResumingStatus = "Verbindung unterbrochen. Wiederaufnahme läuft …";
// Bytes of a media file held back for the check of its first bytes.
inline constexpr std::size_t kMediaSniffBytes = 12;

struct TransferContext {
  // The profile folder of the download (not the download's own folder): what the
  // folder cap and the free-space check measure.
  std::filesystem::path folder;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<StorageLock> storage_lock;
  std::function<void(std::uint64_t written, std::uint64_t total)> on_progress;
  std::function<void(std::string_view status)> on_status;
  std::uint64_t written = 0;         // media bytes written so far, over all files
  std::uint64_t segment_count = 0;   // HLS media files so far
  std::uint64_t expected_total = 0;  // 0 until a size is announced
  // Limits, clock and free-space query; none: the real ones (tests inject theirs).
  std::shared_ptr<const MediaEnvironment> environment;
};

inline void report_status(TransferContext& ctx, std::string_view status) {
  if (ctx.on_status) ctx.on_status(status);
}

}  // namespace tovel::downloads

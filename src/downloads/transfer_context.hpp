#pragma once
// The context of one running download, shared by its job and its transfers.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "downloads/storage.hpp"

namespace tovel::downloads {

struct MediaEnvironment;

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

}  // namespace tovel::downloads

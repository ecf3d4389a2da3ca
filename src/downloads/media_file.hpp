#pragma once
// A media file open for writing, owned by one transfer. Any thread; blocks briefly.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <string_view>

#include "app/result.hpp"
#include "app/unique_fd.hpp"

namespace tovel::downloads {

class MediaFile {
 public:
  MediaFile() = default;
  explicit MediaFile(UniqueFd fd) : fd_(std::move(fd)) {}

  bool is_open() const { return static_cast<bool>(fd_); }
  // Writes every byte at the current position (interrupted and short writes continue).
  bool write_all(std::string_view bytes);
  // Write-behind while a large file fills: hands each completed stretch to the
  // device while the next bytes arrive, waits for what lies a few stretches
  // behind and drops that from the system's cache (media is not read back
  // while it is stored), so the closing flush finds little left and the cache
  // stays clean. Call outside any lock: it may wait for the device.
  void write_behind();
  // Flushes to the storage device, not only to the system's cache; false when
  // that or any write-behind before it failed. Then drops the file from the cache.
  bool sync();
  std::optional<std::uint64_t> length() const;
  bool truncate_to_zero();
  bool seek(std::uint64_t offset);

 private:
  UniqueFd fd_;
  std::uint64_t position_ = 0;   // where the next write lands
  std::uint64_t submitted_ = 0;  // device writes started below this offset
  std::uint64_t settled_ = 0;    // on the device and out of the cache below this offset
  // A failed wait of the write-behind consumes the error the closing flush
  // would have reported: it is kept here instead.
  bool device_failed_ = false;
};

// A new media file (create_media_file: exclusive creation, "Mediendatei nicht speicherbar.").
Result<MediaFile> new_media_file(const std::filesystem::path& path);

}  // namespace tovel::downloads

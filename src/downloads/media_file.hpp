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
  // Flushes to the storage device, not only to the system's cache.
  bool sync();
  std::optional<std::uint64_t> length() const;
  bool truncate_to_zero();
  bool seek(std::uint64_t offset);

 private:
  UniqueFd fd_;
};

// A new media file (create_media_file: exclusive creation, "Mediendatei nicht speicherbar.").
Result<MediaFile> new_media_file(const std::filesystem::path& path);

}  // namespace tovel::downloads

#pragma once
// A media file open for writing, owned by one transfer. Any thread; blocks briefly.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/result.hpp"

namespace tovel::downloads {

class MediaFile {
 public:
  MediaFile() = default;
  explicit MediaFile(int fd) : fd_(fd) {}
  MediaFile(MediaFile&& other) noexcept;
  MediaFile& operator=(MediaFile&& other) noexcept;
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;
  ~MediaFile();

  bool is_open() const { return fd_ >= 0; }
  // Writes every byte at the current position (interrupted and short writes continue).
  bool write_all(std::string_view bytes);
  // Flushes to the storage device, not only to the system's cache.
  bool sync();
  std::optional<std::uint64_t> length() const;
  bool truncate_to_zero();
  bool seek(std::uint64_t offset);
  void close();

 private:
  int fd_ = -1;
};

// A new file, created exclusively (an existing one fails): "Mediendatei nicht speicherbar.".
Result<MediaFile> create_media_file(const std::filesystem::path& path);

}  // namespace tovel::downloads

#include "downloads/media_file.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "downloads/folders.hpp"

namespace tovel::downloads {

bool MediaFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool MediaFile::sync() { return fd_ && ::fsync(fd_.get()) == 0; }

std::optional<std::uint64_t> MediaFile::length() const {
  struct stat info {};
  if (!fd_ || ::fstat(fd_.get(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool MediaFile::truncate_to_zero() { return fd_ && ::ftruncate(fd_.get(), 0) == 0; }

bool MediaFile::seek(std::uint64_t offset) {
  return fd_ && ::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

Result<MediaFile> new_media_file(const std::filesystem::path& path) {
  auto fd = create_media_file(path);
  if (!fd) return fail(fd.error());
  return MediaFile(std::move(*fd));
}

}  // namespace tovel::downloads

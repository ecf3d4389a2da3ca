#include "downloads/media_file.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovel::downloads {

MediaFile::MediaFile(MediaFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

MediaFile& MediaFile::operator=(MediaFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

MediaFile::~MediaFile() { close(); }

void MediaFile::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool MediaFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool MediaFile::sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }

std::optional<std::uint64_t> MediaFile::length() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool MediaFile::truncate_to_zero() { return fd_ >= 0 && ::ftruncate(fd_, 0) == 0; }

bool MediaFile::seek(std::uint64_t offset) {
  return fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

Result<MediaFile> create_media_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail("Mediendatei nicht speicherbar.");
  return MediaFile(fd);
}

}  // namespace tovel::downloads

#include "downloads/media_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "downloads/folders.hpp"

namespace tovel::downloads {
namespace {

// Device writes start per stretch; what lies more than four stretches behind is
// waited for, so the device has a deep queue and the download rarely waits.
constexpr std::uint64_t kWriteBehindStretch = 8ULL << 20;
constexpr std::uint64_t kSettleLag = 4 * kWriteBehindStretch;
constexpr std::uint64_t kPageBytes = 4096;

int sync_range(int fd, std::uint64_t from, std::uint64_t to, unsigned flags) {
  for (;;) {
    if (::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), flags) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

bool MediaFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    position_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

void MediaFile::write_behind() {
  if (!fd_ || position_ < submitted_ + kWriteBehindStretch) return;
  const std::uint64_t end = position_ / kPageBytes * kPageBytes;  // whole pages: a part page is written again
  if (sync_range(fd_.get(), submitted_, end, SYNC_FILE_RANGE_WRITE) != 0) return;  // the closing flush writes it
  submitted_ = end;
  if (end < settled_ + kSettleLag + kWriteBehindStretch) return;
  // What went to the device a few stretches ago: waited for (mostly done by
  // now), so its pages are clean and can be dropped.
  const std::uint64_t target = end - kSettleLag;
  const int waited = sync_range(fd_.get(), settled_, target,
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  if (waited != 0) {
    device_failed_ = true;
    return;
  }
  ::posix_fadvise(fd_.get(), static_cast<off_t>(settled_), static_cast<off_t>(target - settled_),
                  POSIX_FADV_DONTNEED);
  settled_ = target;
}

bool MediaFile::sync() {
  if (!fd_ || ::fsync(fd_.get()) != 0 || device_failed_) return false;
  ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_DONTNEED);
  settled_ = submitted_ = position_;
  return true;
}

std::optional<std::uint64_t> MediaFile::length() const {
  struct stat info {};
  if (!fd_ || ::fstat(fd_.get(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool MediaFile::truncate_to_zero() {
  if (!fd_ || ::ftruncate(fd_.get(), 0) != 0) return false;
  settled_ = submitted_ = 0;
  return true;
}

bool MediaFile::seek(std::uint64_t offset) {
  if (!fd_ || ::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) return false;
  position_ = offset;
  settled_ = submitted_ = offset / kPageBytes * kPageBytes;
  return true;
}

Result<MediaFile> new_media_file(const std::filesystem::path& path) {
  auto fd = create_media_file(path);
  if (!fd) return fail(fd.error());
  return MediaFile(std::move(*fd));
}

}  // namespace tovel::downloads

/*
 * Creates, reads and clears files of the update folder through POSIX descriptors that UniqueFd
 * closes on every return path.
 */
#include "updater/update_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/fd_io.hpp"
#include "updater/manifest.hpp"

namespace tovel::updater {

Result<UniqueFd> create_new_file(const std::filesystem::path& path, unsigned mode) {
  // O_EXCL makes an existing name, even a symbolic link, an error instead of reusing it. The
  // process umask can still take bits away from `mode`.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!file) return fail("cannot create " + path.string());
  return file;
}

Result<std::string> read_update_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail("open failed");
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail("metadata failed");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxUpdateSize) return fail("Update too large");
  // Asks for one byte more than the limit, so a file that grew after fstat is noticed by the size
  // test below instead of being cut off silently.
  auto bytes = read_at_most(file.get(), kMaxUpdateSize + 1, static_cast<std::size_t>(info.st_size));
  if (!bytes) return fail("read failed");
  if (bytes->size() > kMaxUpdateSize) return fail("Update too large");
  return std::move(*bytes);
}

void remove_update_files(const std::filesystem::path& folder) {
  std::error_code error;
  // The error_code overloads do not throw: a missing folder or a failed increment sets `error` and
  // ends the loop.
  std::filesystem::directory_iterator entries(folder, error), end;
  while (!error && entries != end) {
    const std::string name = entries->path().filename().string();
    if (name.size() >= 13 && name.starts_with("tovel-update-")) ::unlink(entries->path().c_str());
    entries.increment(error);
  }
}

}  // namespace tovel::updater

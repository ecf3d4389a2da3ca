#pragma once
// Whole reads and writes on a file descriptor, going on after short transfers
// and interruptions. Blocking; any thread.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Writes all of `bytes`; false on any error.
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads to the end, but never more than `limit` bytes (a caller that must
// refuse anything above N asks for N + 1); nothing on a read error. `expected`
// (the size the file had when opened) only sizes the first buffer.
inline std::optional<std::string> read_at_most(int fd, std::size_t limit, std::size_t expected) {
  std::string bytes;
  std::size_t size = 0;
  while (size < limit) {
    if (size == bytes.size()) bytes.resize(std::min(limit, std::max<std::size_t>({size * 2, expected + 1, 64 * 1024})));
    const ssize_t got = ::read(fd, bytes.data() + size, bytes.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace tovel

/*
 * Creates the path one prefix at a time from the top, then checks what stands at its end.
 */
#include "app/private_folders.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace tovel {

bool make_private_folders(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  // EEXIST is also reported for a plain file, so only this check proves a folder.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace tovel

#pragma once
// Folders that only the user may enter. Blocking pool (file system calls).
#include <filesystem>

namespace tovel {

// Creates `path` with all missing parents, each new one with mode 0700 (folders
// that exist keep their mode); true when `path` is a folder afterwards.
bool make_private_folders(const std::filesystem::path& path);

}  // namespace tovel

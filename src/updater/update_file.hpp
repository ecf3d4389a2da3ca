#pragma once
// The files of the update folder. Blocking pool.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "app/unique_fd.hpp"

namespace tovel::updater {

// The file's bytes, at most 512 MiB ("Update too large" beyond). The error
// texts are never shown; callers answer their own.
Result<std::string> read_update_file(const std::filesystem::path& path);

// Deletes every entry whose name starts with "tovel-update-"; errors are ignored.
void remove_update_files(const std::filesystem::path& folder);

// Creates the file new (fails when it exists), write only, with `mode`.
Result<UniqueFd> create_new_file(const std::filesystem::path& path, unsigned mode);

}  // namespace tovel::updater

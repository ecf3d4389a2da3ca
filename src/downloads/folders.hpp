#pragma once
// The download folders: "downloads" in the application's data folder, one
// folder per download profile (SHA-256 of the profile text), one per download
// (its id). Links are refused on the application's own folders. Any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "app/unique_fd.hpp"

namespace tovel::downloads {

namespace fs = std::filesystem;

// True when the entry itself (not followed) is a symbolic link. An entry that
// cannot be examined counts as no link.
bool is_link(const fs::path& path);

// The data folder resolved to its canonical path (so a symlinked home is fine)
// joined with "downloads"; not created here.
Result<fs::path> downloads_root();
// Creates the profile folder (and the root) when missing.
Result<fs::path> profile_download_dir(const fs::path& root, std::string_view profile);
// The download folder of `id`; neither created nor checked for existence.
Result<fs::path> download_dir(const fs::path& profile_folder, std::string_view id);
// The link test on the path and its ancestors down to the canonical data
// folder, then creation with the missing parents.
Result<void> ensure_download_dir(const fs::path& path);

// The key of a download in the table of running downloads.
std::string download_key(const fs::path& download_folder);

bool is_download_id(std::string_view text);

// 2n lower-case hex digits from the system's random source.
Result<std::string> random_hex(std::size_t n);
std::uint64_t now_ms();

// A new file open for writing; fails when anything exists at the path.
Result<UniqueFd> create_media_file(const fs::path& path);

}  // namespace tovel::downloads

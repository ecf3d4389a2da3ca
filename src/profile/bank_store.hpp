#pragma once
// The profile-bank files: one compact JSON file per profile in "profile-banks"
// under the application's data folder, named by the SHA-256 of the profile key.
// Every function here runs on the blocking pool; the *_blocking entries take the
// one process-wide store lock for their whole work, the others expect it held.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "profile/bank_rules.hpp"

namespace tovel::profile {

inline constexpr std::size_t kMaxBankBytes = 32u * 1024u * 1024u;

// Reads the profile's bank: the stored value, or null when there is no file.
CommandResult read_bank_blocking(std::string_view profile_key);
// Validates `bank` and replaces the profile's file with it; answers null.
CommandResult write_bank_blocking(std::string_view profile_key, const Json& bank);

// "profile-banks" under the canonical data folder, created (mode 0700) when missing.
Result<std::filesystem::path> bank_dir();
std::string bank_file_name(std::string_view profile_key);  // 64 hex digits + ".json"
Result<std::filesystem::path> bank_path(const std::filesystem::path& folder, std::string_view profile_key);
// Refuses a link, and an entry of the wrong kind (anything but a folder or a
// regular file, as wanted).
Message check_private_path(const std::filesystem::path& path, bool want_folder);
// The stored file's bytes, read with every check of a bank read; nothing when
// there is no file.
Result<std::optional<std::string>> read_stored_bank(const std::filesystem::path& folder, std::string_view profile_key);
Result<Json> read_bank_file(const std::filesystem::path& folder, std::string_view profile_key);
Message write_bank_file(const std::filesystem::path& folder, std::string_view profile_key, const Json& bank);
// Writes `bytes` to the new file `temp` (mode 0600), flushes it, renames it over
// `target` and flushes the folder, so a crash leaves the old or the new file.
Message replace_with_temp(const std::filesystem::path& temp, std::string_view bytes,
                          const std::filesystem::path& target);

}  // namespace tovel::profile

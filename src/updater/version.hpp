#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and their precedence.
// Pure; any thread.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers, empty for a release
};

// Strict: no leading "v", no leading zeros in numbers, no empty identifiers.
// The build part is checked and then dropped (it never counts for precedence).
std::optional<Version> parse_version(std::string_view text);

// Precedence: numbers numerically; a pre-release ranks below its release;
// pre-release identifiers left to right, numeric below alphanumeric, shorter
// list below longer when all shared ones are equal.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace tovel::updater

#pragma once
// The release manifest of the update server and the answers built from it.
// Pure; any thread.
//   { "version": "1.2.3", "notes": "…", "pub_date": "…",
//     "platforms": { "linux-x86_64": { "url": "…", "signature": "…", "size": 123 } } }
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "net/url.hpp"

namespace tovel::updater {

inline constexpr const char* kPlatformKey = "linux-x86_64";
inline constexpr std::uint64_t kMaxUpdateSize = 536870912;  // 512 MiB

struct ManifestEntry {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// The standard fields and the entry of `platform`. Errors are English reasons.
Result<ManifestEntry> read_manifest(const Json& manifest, std::string_view platform);

// platforms → "linux-x86_64" → size: a JSON integer from 1 to 512 MiB.
std::optional<std::uint64_t> expected_update_size(const Json& manifest);

// The release record of the updater.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  net::Url download_url;
  std::string signature;  // base64 of the minisign signature file
  Json manifest;          // as served
};

// UpdateRelease: downloadUrl, notes, platform "linux", publishedAt, version.
Json update_release_answer(const Release& release);

}  // namespace tovel::updater

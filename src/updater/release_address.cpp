/*
 * Decides whether a parsed address may be used for a setup file, by testing its parts in turn and
 * refusing at the first mismatch.
 */
#include "updater/release_address.hpp"

#include <algorithm>

namespace tovel::updater {
namespace {

constexpr std::string_view kDownloads = "/updates/downloads/";
constexpr std::string_view kPrefix = "/updates/downloads/Tovel-";
constexpr std::string_view kSuffix = "-Setup.run";

bool file_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-';
}

}  // namespace

bool update_url_allowed(const net::Url& url, std::string_view update_host) {
  if (url.scheme != "https" || url.host != update_host || url.port_or_default() != 443) return false;
  if (!url.username.empty() || !url.password.empty()) return false;
  if (url.query || url.fragment) return false;
  const std::string_view path = url.path;
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix)) return false;
  // The file part starts at "Tovel-". As "/" and "%" are not file characters,
  // "Tovel-1/2-Setup.run" and percent escapes are refused.
  const auto file = path.substr(kDownloads.size());
  return std::all_of(file.begin(), file.end(), file_char);
}

}  // namespace tovel::updater

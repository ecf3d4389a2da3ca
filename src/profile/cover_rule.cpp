#include "profile/cover_rule.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "net/url.hpp"

namespace tovel::profile {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// The scheme an absolute URL would carry (lower-cased), or nothing when the
// text does not start with "scheme:". Leading C0 controls and spaces are
// skipped, as a URL parser does.
std::optional<std::string> leading_scheme(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text.front())) return std::nullopt;
  const auto scheme = text.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) return std::nullopt;
  std::string lower(scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return lower;
}

bool allowed_query(const std::optional<std::string>& query) {
  return !query || *query == "format=jpg" || *query == "format=png" || *query == "format=webp";
}

}  // namespace

CoverVerdict judge_cover(std::string_view text) {
  if (text.empty()) return CoverVerdict::allowed;
  const auto scheme = leading_scheme(text);
  if (!scheme) return CoverVerdict::not_an_address;
  // Other schemes (data:, ftp:, javascript: …) are absolute URLs, just not ours.
  if (*scheme != "http" && *scheme != "https") return CoverVerdict::forbidden_parts;
  const auto url = net::parse_url(text);
  if (!url) return CoverVerdict::not_an_address;
  if (!url->username.empty() || !url->password.empty() || url->fragment || !allowed_query(url->query))
    return CoverVerdict::forbidden_parts;
  return CoverVerdict::allowed;
}

}  // namespace tovel::profile

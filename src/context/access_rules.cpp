/*
 * Decides a call by finding the command's rule and trying its entries until one fits both the
 * label and the page. Application pages are compared with the fixed asset origin. For remote
 * pages, pattern and address are split into the same parts, and host, port and path are matched
 * with wildcards. A command without a rule or an address that cannot be split is refused, so a new
 * command also needs a rule in default_access_rules.
 */
#include "context/access_rules.hpp"

#include <algorithm>
#include <optional>

namespace tovel::context {
namespace {

// '*' matches any run of characters (also none).
bool glob_match(std::string_view pattern, std::string_view text) {
  // star and mark hold the last '*' and the text position up to which it has matched. On a
  // mismatch that '*' takes one more character and matching resumes behind it: "a*c" on "abcc"
  // first lets it take "b", then "bc", and so reaches both ends. Earlier stars need no retry,
  // because their shortest fit leaves the most text for the rest.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Text is used up here; pattern characters left over mean no match.
  return p == pattern.size();
}

// The parts are views into the string given to split_address and must not outlive it.
struct Address {
  std::string_view scheme, host, port, path;
};

// Splits "scheme://host[:port]/path" without judging it further; enough to
// match the coarse remote-page patterns.
std::optional<Address> split_address(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Address out;
  out.scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  // User information is dropped first, or its colon could be taken for the one before the port.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An IPv6 host contains colons itself, so the brackets mark its end: "[::1]:80" gives host
  // "[::1]" and port "80".
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = authority.substr(0, close + 1);
    std::string_view tail = authority.substr(close + 1);
    if (tail.starts_with(':')) out.port = tail.substr(1);
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    out.host = authority.substr(0, colon);
    out.port = authority.substr(colon + 1);
  } else {
    out.host = authority;
  }
  if (out.host.empty()) return std::nullopt;
  return out;
}

bool address_matches(std::string_view pattern, std::string_view url) {
  auto want = split_address(pattern);
  auto have = split_address(url);
  if (!want || !have) return false;
  // A wildcard port also matches an address with its default port left out.
  const bool port_ok = want->port == "*" || glob_match(want->port, have->port);
  // The scheme is compared exactly and takes no wildcard, which is why player_telemetry has one
  // entry for https and one for http.
  return want->scheme == have->scheme && glob_match(want->host, have->host) && port_ok &&
         glob_match(want->path, have->path);
}

bool is_remote(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

}  // namespace

bool is_app_origin(std::string_view page_url) {
  return page_url.starts_with(kAssetOrigin) &&
         (page_url.size() == kAssetOrigin.size() || page_url[kAssetOrigin.size()] == '/');
}

AccessRules default_access_rules() {
  static const char* const main_commands[] = {
      "bootstrap",     "check_update",      "download_list", "download_open",    "download_remove",
      "download_start", "download_update",  "fetch_cover",   "fetch_source",     "install_update",
      "open_anilist_page", "open_player",   "player_command", "profile_read",    "profile_write",
      "update_info",   "token_store",       "token_read",    "token_delete",
  };
  AccessRules rules;
  // The address pattern stays empty because access_allowed does not read it for app_origin
  // entries.
  for (const char* command : main_commands) rules.push_back({command, {{"main", PageKind::app_origin, ""}}});
  rules.push_back({std::string(kListenCommand), {{"main", PageKind::app_origin, ""}}});
  rules.push_back({std::string(kUnlistenCommand), {{"main", PageKind::app_origin, ""}}});
  rules.push_back({"player_telemetry",
                   {{"player-*", PageKind::remote, "https://*:*/*"}, {"player-*", PageKind::remote, "http://*:*/*"}}});
  return rules;
}

bool access_allowed(const AccessRules& rules, std::string_view command, std::string_view label,
                    std::string_view page_url) {
  // Only the first rule with this name is used, so further labels or pages belong in its entries,
  // not in a second rule.
  auto rule = std::find_if(rules.begin(), rules.end(), [&](const CommandRule& r) { return r.command == command; });
  if (rule == rules.end()) return false;
  return std::any_of(rule->entries.begin(), rule->entries.end(), [&](const RuleEntry& entry) {
    if (!glob_match(entry.label_pattern, label)) return false;
    if (entry.page == PageKind::app_origin) return is_app_origin(page_url);
    return is_remote(page_url) && address_matches(entry.address_pattern, page_url);
  });
}

}  // namespace tovel::context

#include "anilist/page_policy.hpp"

#include "net/outside_hosts.hpp"
#include "net/text.hpp"
#include "net/url.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tovel::anilist {
namespace {

// Valid UTF-8 without a control character and without white space.
bool clean_text(std::string_view text) {
  return net::valid_utf8(text) && !net::has_control_chars(text) && !net::has_white_space(text);
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    auto end = query.find('&', start);
    auto piece = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) {  // empty sequences between "&" are skipped
      auto eq = piece.find('=');
      pairs.emplace_back(net::form_decode(piece.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : net::form_decode(piece.substr(eq + 1)));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pairs;
}

bool digits(std::string_view text, std::size_t most) {
  return !text.empty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const AniListHosts& build_hosts() {
  static const AniListHosts hosts{std::string(net::hosts::kAnilistWebHost), std::string(net::hosts::kAnilistDocsHost),
                                  std::string(net::hosts::kDefaultAccountServerUrl) + "/integrations/anilist/callback"};
  return hosts;
}

bool anilist_state_valid(std::string_view state) {
  return state.size() >= 16 && state.size() <= 512 && std::all_of(state.begin(), state.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

bool anilist_page_allowed(std::string_view url, const AniListHosts& hosts) {
  if (url == "https://" + hosts.web + "/settings/developer" || url == "https://" + hosts.docs + "/guide/auth/")
    return true;
  if (url.empty() || url.size() > 2048 || !clean_text(url)) return false;
  const std::string prefix = "https://" + hosts.web + "/api/v2/oauth/authorize?";
  if (!url.starts_with(prefix)) return false;
  if (!net::parse_url(url)) return false;
  // With this prefix and no white space or control character, the path is the
  // authorisation path and everything after "?" up to a "#" is the query; the
  // parser's percent-encoding of the query decodes to the same form values, so
  // the raw text is judged directly.
  if (url.find('#') != std::string_view::npos) return false;
  const auto pairs = form_pairs(url.substr(prefix.size()));
  if (pairs.size() != 4) return false;
  std::set<std::string> keys;
  for (const auto& [key, value] : pairs) keys.insert(key);
  if (keys.size() != 4) return false;
  for (const auto& [key, value] : pairs) {
    const bool ok = key == "client_id"       ? digits(value, 20)
                    : key == "response_type" ? value == "code"
                    : key == "redirect_uri"  ? value == hosts.callback
                    : key == "state"         ? anilist_state_valid(value)
                                             : false;
    if (!ok) return false;
  }
  return true;
}

}  // namespace tovel::anilist

/*
 * Decides which addresses may be fetched and whether a body is the picture it claims to be.
 * source_url_allowed sends the two IPv4 hosts to the plain http rule and everything else to the
 * https rule; each compares the path with what its host may serve. cover_url_allowed works on the
 * written text and compares it with its parsed form. Whatever matches no rule is refused, and the
 * only shared state is the pattern set built on first use.
 */
#include "sources/policy.hpp"

#include <array>
#include <string>

#include <re2/re2.h>

#include "net/outside_hosts.hpp"
#include "net/text.hpp"

namespace tovel::sources {
namespace {

namespace hosts = net::hosts;

// The whole text has to match, so the patterns carry no anchors and a matching prefix is not
// enough.
bool full_match(std::string_view text, const RE2& re) { return RE2::FullMatch(text, re); }

// Compiled once, only read afterwards (RE2 matching is thread-safe).
struct Patterns {
  RE2 aniwatch_episode{R"(/[a-z0-9-]+-episode-\d+-english-(subbed|sub|dubbed|dub)/?)"};
  RE2 aniworld_genre{R"(/genre/(?:isekai|action|comedy|romance|fantasy|thriller)/?)"};
  // An episode or film number needs a season or "filme" before it:
  // /anime/stream/abc/staffel-1/episode-3 matches, /anime/stream/abc/episode-3 does not.
  RE2 aniworld_title{R"(/anime/stream/[a-z0-9-]+(?:/(?:staffel-\d+|filme)(?:/(?:episode|film)-\d+)?)?/?)"};
  RE2 aniworld_redirect{R"(/redirect/\d+/?)"};
  // The outer group is optional, so "/" alone matches; season and episode numbers start at 1 and
  // have no leading zero.
  RE2 serienstream_page{
      R"(/(?:suche|serie/[a-z0-9]+(?:-[a-z0-9]+)*(?:/staffel-[1-9][0-9]*(?:/episode-[1-9][0-9]*)?)?)?)"};
  RE2 filmo_page{R"(/(?:search|movies/[a-z0-9]+(?:-[a-z0-9]+)*)?)"};
  RE2 serienstream_cover{
      R"(/media/images/(?:channel/(?:desktop|thumb)|backdrop/(?:hero-mobile|tile-md))/[A-Za-z0-9_-]{1,160})"};
  RE2 filmo_cover{
      R"(/img/(?:logo/logo-(?:md|sm)|poster/tile|hero/hero-sx2160|backdrop/(?:tile|hero-sx(?:720|1080|1440|2160)))/[A-Za-z0-9_-]{1,160})"};
  // Matched against the complete address, not just the path; QuoteMeta keeps the dots of the host
  // literal.
  RE2 metahub_cover{"https://" + RE2::QuoteMeta(std::string(net::hosts::kMetahubImageHost)) +
                    "/(?:poster/small|background/medium)/tt[0-9]{7,10}/img"};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// One decoded query name or value, as text.
std::string form_text(std::string_view text) { return net::lossy_utf8(net::form_decode(text)); }

// Keys "q" or "term", each once; values of at most 512 characters without controls.
bool search_query_allowed(std::string_view query) {
  if (query.size() > 2048) return false;
  bool seen_q = false, seen_term = false;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    const std::string key = form_text(pair.substr(0, equals));
    const std::string value = equals == std::string_view::npos ? std::string() : form_text(pair.substr(equals + 1));
    // Null for an unknown key. Keys are compared once decoded, so q=a&q=b fails at the second pair
    // and an escaped spelling counts as the same key.
    bool* seen = key == "q" ? &seen_q : key == "term" ? &seen_term : nullptr;
    if (!seen || *seen) return false;
    *seen = true;
    if (net::scalar_count(value) > 512 || net::has_control_chars(value)) return false;
  }
  return true;
}

bool secure_allowed(const net::Url& url, bool resolve) {
  if (url.scheme != "https" || !url.username.empty() || !url.password.empty() || url.port_or_default() != 443)
    return false;
  const std::string_view path = url.path;
  if (url.host == hosts::kAniwatchHost) {
    if (resolve) return false;
    return path == "/" || path == "/az-list/" ||
           full_match(path, patterns().aniwatch_episode);
  }
  if (url.host == hosts::kAniworldHost) {
    if (path == "/animes") return true;
    if (!resolve && full_match(path, patterns().aniworld_genre)) return true;
    if (full_match(path, patterns().aniworld_title))
      return true;
    // Redirect addresses count only in resolve mode and genre pages only in page mode; titles and
    // /animes pass in both.
    return resolve && full_match(path, patterns().aniworld_redirect);
  }
  return false;
}

bool plain_allowed(const net::Url& url, bool resolve) {
  if (resolve || url.scheme != "http" || !url.username.empty() || !url.password.empty() || url.port ||
      url.fragment)
    return false;
  if (url.query && !search_query_allowed(*url.query)) return false;
  if (url.host == hosts::kSerienstreamIpv4)
    return full_match(url.path, patterns().serienstream_page);
  // The caller admits just two hosts, so this is the other one.
  return full_match(url.path, patterns().filmo_page);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// substr stops at the end of a short body, which then simply compares unequal.
bool starts_with(std::string_view body, std::string_view prefix) { return body.substr(0, prefix.size()) == prefix; }

}  // namespace

bool source_url_allowed(const net::Url& url, bool resolve) {
  if (url.host == hosts::kSerienstreamIpv4 || url.host == hosts::kFilmoIpv4) return plain_allowed(url, resolve);
  return secure_allowed(url, resolve);
}

bool cover_url_allowed(std::string_view address) {
  if (address.size() > 512) return false;
  if (net::has_control_chars(address) || net::has_white_space(address)) return false;
  // The one https form; past this line only http addresses can pass.
  if (full_match(address, patterns().metahub_cover)) return true;
  auto url = net::parse_url(address);
  if (!url) return false;
  if (url->scheme != "http" || !url->username.empty() || !url->password.empty() || url->fragment || url->host.empty())
    return false;
  // Written exactly as it parses: bare host, no port, no escapes the parser would change.
  const std::string prefix = "http://" + url->host;
  // The slash ends the host here, so a port or a longer host name fails.
  if (!address.starts_with(prefix + "/")) return false;
  const std::string_view rest = address.substr(prefix.size());
  // Without a '?' find gives npos and the whole rest is compared with the path.
  if (rest.substr(0, rest.find('?')) != url->path) return false;
  if (url->query && *url->query != "format=jpg" && *url->query != "format=png" && *url->query != "format=webp")
    return false;
  if (url->host == hosts::kSerienstreamIpv4)
    return full_match(url->path, patterns().serienstream_cover);
  if (url->host == hosts::kFilmoIpv4)
    return full_match(url->path, patterns().filmo_cover);
  return false;
}

std::optional<std::string_view> cover_image_type(std::string_view content_type, std::string_view body) {
  // Drops parameters: "image/PNG; q=1" becomes "image/png" once trimmed and lowered.
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string lowered;
  for (char c : type) lowered += ascii_lower(c);
  if (lowered.empty()) return std::nullopt;
  if (lowered == "image/png" && body.size() >= 8 && starts_with(body, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (lowered == "image/jpeg" && body.size() >= 3 && starts_with(body, "\xFF\xD8\xFF")) return "image/jpeg";
  // Bytes 4 to 7 hold the RIFF size and are skipped. The length test must come first, since substr
  // throws when 8 lies past the end.
  if (lowered == "image/webp" && body.size() >= 12 && starts_with(body, "RIFF") && body.substr(8, 4) == "WEBP")
    return "image/webp";
  return std::nullopt;
}

}  // namespace tovel::sources

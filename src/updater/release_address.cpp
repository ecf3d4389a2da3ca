#include "updater/release_address.hpp"

#include <algorithm>
#include <charconv>

namespace tovel::updater {
namespace {

constexpr std::string_view kDownloads = "/updates/downloads/";
constexpr std::string_view kPrefix = "/updates/downloads/Tovel-";
constexpr std::string_view kSuffix = "-Setup.run";

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters a normalised path or query keeps as they are.
bool plain_char(char c) { return is_alnum(c) || std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos; }

bool valid_host(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
  if (host.find("..") != std::string_view::npos) return false;
  const bool all_numeric = std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (all_numeric) return false;  // IPv4 forms are normalised differently; an update host is a name
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

bool valid_escaped(std::string_view text, bool is_path) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
      i += 2;
    } else if (!plain_char(c) && (is_path || c != '?')) {
      return false;
    }
  }
  return true;
}

// "." and ".." segments, also escaped, are removed by normalisation.
bool has_dot_segment(std::string_view path) {
  std::size_t start = 1;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    std::string segment(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    std::transform(segment.begin(), segment.end(), segment.begin(), [](char c) { return c == 'E' ? 'e' : c; });
    for (std::size_t at; (at = segment.find("%2e")) != std::string::npos;) segment.replace(at, 3, ".");
    if (segment == "." || segment == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

Result<net::Url> parse_release_address(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme)) return fail("not an https address");
  text.remove_prefix(kScheme.size());
  const auto authority_end = text.find_first_of("/?#");
  if (authority_end == std::string_view::npos || text[authority_end] != '/') return fail("no path");
  std::string_view authority = text.substr(0, authority_end);
  std::string_view rest = text.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return fail("user information");

  net::Url url;
  url.scheme = "https";
  url.host_kind = net::HostKind::domain;
  if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    auto port_text = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (port_text.empty() || port_text[0] == '0' || ec != std::errc() || end != port_text.data() + port_text.size() ||
        value > 65535)
      return fail("port not in normal form");
    if (value != 443) url.port = static_cast<std::uint16_t>(value);  // the default port is dropped
  }
  if (!valid_host(authority)) return fail("host not in normal form");
  url.host = std::string(authority);

  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    auto fragment = rest.substr(hash + 1);
    if (!valid_escaped(fragment, false)) return fail("fragment not in normal form");
    url.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    auto query = rest.substr(question + 1);
    if (!valid_escaped(query, false)) return fail("query not in normal form");
    url.query = std::string(query);
    rest = rest.substr(0, question);
  }
  if (!valid_escaped(rest, true) || has_dot_segment(rest)) return fail("path not in normal form");
  url.path = std::string(rest);
  return url;
}

std::string address_text(const net::Url& url) {
  std::string text = url.scheme + "://";
  if (!url.username.empty() || !url.password.empty()) {
    text += url.username;
    if (!url.password.empty()) text += ":" + url.password;
    text += "@";
  }
  text += url.host;
  if (url.port) text += ":" + std::to_string(*url.port);
  text += url.path;
  if (url.query) text += "?" + *url.query;
  if (url.fragment) text += "#" + *url.fragment;
  return text;
}

bool update_url_allowed(const net::Url& url, std::string_view update_host) {
  if (url.scheme != "https" || url.host != update_host) return false;
  if (url.port.value_or(443) != 443) return false;
  if (!url.username.empty() || !url.password.empty()) return false;
  if (url.query || url.fragment) return false;
  const std::string_view path = url.path;
  if (path.size() < kPrefix.size() || !path.starts_with(kPrefix) || !path.ends_with(kSuffix)) return false;
  const auto file = path.substr(kDownloads.size());
  return std::all_of(file.begin(), file.end(), [](char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

}  // namespace tovel::updater

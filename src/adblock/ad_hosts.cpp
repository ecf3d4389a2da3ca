/*
 * Turns a text list of host names into a set and decides whether an address falls under it. The
 * stored list is parsed once, and both the address check and the script line read that one set.
 * Exempt hosts are left out while parsing and tested again when an address is judged, because a
 * listed parent domain would otherwise cover an exempt subdomain. A refused list leaves the stored
 * set empty, so nothing is blocked.
 */
#include "adblock/ad_hosts.hpp"

#include <algorithm>
#include <vector>

#include "adblock/stored_list.hpp"
#include "net/outside_hosts.hpp"
#include "net/text.hpp"
#include "net/url.hpp"

namespace tovel::adblock {
namespace {

// White_Space characters as UTF-8, the ASCII ones first.
constexpr std::string_view kBlanks[] = {
    " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

std::string_view trim_blanks(std::string_view text) {
  // Passes repeat until one removes nothing, because removing a later entry can expose an earlier
  // one: a no-break space followed by a space needs a second pass.
  for (bool again = true; again && !text.empty();) {
    again = false;
    for (auto blank : kBlanks) {
      if (text.starts_with(blank)) {
        text.remove_prefix(blank.size());
        again = true;
      }
      if (text.ends_with(blank)) {
        text.remove_suffix(blank.size());
        again = true;
      }
    }
  }
  return text;
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  // Capitals fail here, so a parsed set holds lower case only, which is what is_blocked_url looks
  // up.
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool valid_host(std::string_view host) {
  // At least one dot is required; a leading, trailing or doubled dot fails below because it leaves
  // an empty label.
  if (host.size() > 253 || host.find('.') == std::string_view::npos) return false;
  while (true) {
    const auto dot = host.find('.');
    if (!valid_label(host.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<HostSet> parse_ad_hosts(std::string_view text) {
  if (text.size() > kMaxListBytes) return fail(kListTooLarge);
  HostSet hosts;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_blanks(line);
    if (line.empty() || line.front() == '#') continue;
    if (!valid_host(line)) return fail(kListInvalid);
    if (is_never_blocked_host(line)) continue;
    hosts.emplace(line);
    // The set drops duplicates, so only distinct hosts count: 20,000 pass and the next new one
    // refuses the whole list.
    if (hosts.size() > kMaxHosts) return fail(kTooManyHosts);
  }
  if (hosts.empty()) return fail(kListEmpty);
  return hosts;
}

bool is_never_blocked_host(std::string_view host) {
  if (host == "::1" || host == "[::1]" || host == "127.0.0.1") return true;
  for (std::string_view root : net::hosts::kNeverBlockedRoots) {
    if (host == root) return true;
    // The dot test keeps to whole labels: for the root example.org, cdn.example.org matches but
    // badexample.org does not.
    if (host.size() > root.size() && host.ends_with(root) && host[host.size() - root.size() - 1] == '.') return true;
  }
  return false;
}

const HostSet& ad_host_set() {
  // Built under the run-once guard of a function-local static; read-only afterwards.
  static const HostSet hosts = [] {
    auto parsed = parse_ad_hosts(stored_ad_list());
    return parsed ? std::move(*parsed) : HostSet{};
  }();
  return hosts;
}

bool is_blocked_url(const HostSet& hosts, std::string_view address) {
  if (hosts.empty() || address.size() > 16384 || net::has_control_chars(address) || net::has_white_space(address))
    return false;
  auto url = net::parse_url(address);
  if (!url || url->host.empty()) return false;
  std::string host = url->host;
  while (host.ends_with('.')) host.pop_back();
  std::transform(host.begin(), host.end(), host.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (is_never_blocked_host(host)) return false;
  std::string_view rest = host;
  // Each turn drops the leftmost label: a.ads.example is looked up first, then ads.example, then
  // example.
  while (true) {
    if (hosts.contains(std::string(rest))) return true;
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return false;
    rest.remove_prefix(dot + 1);
  }
}

bool is_blocked_url(std::string_view address) { return is_blocked_url(ad_host_set(), address); }

std::string ad_hosts_line(const HostSet& hosts) {
  // A hash set has no fixed order, so sorting makes equal sets give the same line.
  std::vector<std::string> sorted(hosts.begin(), hosts.end());
  std::sort(sorted.begin(), sorted.end());
  std::string array;
  try {
    array = Json(sorted).dump();
  } catch (const std::exception&) {
    // dump throws on text that is not UTF-8; the empty array keeps the line a valid script.
    array = "[]";
  }
  return "window.__TOVEL_AD_HOSTS__=" + array + ";\n";
}

const std::string& ad_hosts_script() {
  static const std::string line = ad_hosts_line(ad_host_set());
  return line;
}

}  // namespace tovel::adblock

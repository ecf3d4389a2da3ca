/*
 * Decides from the address alone whether a resource request is swapped for an empty one.
 * request_blocked takes the host from filter_host and has host_listed look it up in two sorted
 * lists, where an exempt hit overrides a blocked one. The lookup is a binary search over
 * lower-case names, so a filter must go through normalised before its first use.
 */
#include "shell/request_filter.hpp"

#include <algorithm>

namespace tovel::shell {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

std::string_view path_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  auto slash = url.find('/', scheme + 3);
  if (slash == std::string_view::npos) return {};
  auto end = url.find_first_of("?#", slash);
  return url.substr(slash, end == std::string_view::npos ? std::string_view::npos : end - slash);
}

}  // namespace

std::string filter_host(std::string_view url) {
  std::string_view rest;
  if (url.size() > 7 && lowered(url.substr(0, 7)) == "http://") {
    rest = url.substr(7);
  } else if (url.size() > 8 && lowered(url.substr(0, 8)) == "https://") {
    rest = url.substr(8);
  } else {
    return {};
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Bracketed IPv6 hosts return here, brackets kept, because the port cut below would stop at
  // their first colon.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    return close == std::string_view::npos ? std::string() : lowered(authority.substr(0, close + 1));
  }
  authority = authority.substr(0, authority.find(':'));
  while (authority.ends_with('.')) authority.remove_suffix(1);
  return lowered(authority);
}

bool host_listed(const std::vector<std::string>& sorted_hosts, std::string_view host) {
  // Tries "x.ads.com", then "ads.com", then "com"; whole labels are dropped, so "badads.com" never
  // matches "ads.com".
  while (!host.empty()) {
    if (std::binary_search(sorted_hosts.begin(), sorted_hosts.end(), host)) return true;
    auto dot = host.find('.');
    if (dot == std::string_view::npos) return false;
    host.remove_prefix(dot + 1);
  }
  return false;
}

RequestFilter normalised(RequestFilter filter) {
  for (auto* list : {&filter.blocked_hosts, &filter.exempt_hosts}) {
    for (auto& host : *list) {
      host = lowered(host);
      while (host.ends_with('.')) host.pop_back();
    }
    // Sorting has to follow the lower-casing, which can change the order, and unique drops only
    // adjacent duplicates.
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return filter;
}

bool request_blocked(const RequestFilter& filter, std::string_view url) {
  if (url.size() > kMaxFilteredUrl) return false;
  const std::string host = filter_host(url);
  if (host.empty()) return false;
  return host_listed(filter.blocked_hosts, host) && !host_listed(filter.exempt_hosts, host);
}

std::string empty_resource_for(std::string_view url) {
  return lowered(path_of(url)).ends_with(".css") ? "tovel://localhost/empty.css" : "tovel://localhost/empty.js";
}

}  // namespace tovel::shell

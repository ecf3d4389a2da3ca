#pragma once
// Which resource requests of a web view are answered with an empty resource.
// A pure rule, shared by the UI process and the web-process extension. Any thread.
#include <string>
#include <string_view>
#include <vector>

namespace tovel::shell {

struct RequestFilter {
  // A listed host blocks itself and every subdomain (http and https only).
  std::vector<std::string> blocked_hosts;
  // Never blocked, with their subdomains; wins over blocked_hosts.
  std::vector<std::string> exempt_hosts;
};

// The global of each top document that names its web view (read-only), read by
// the web-process extension.
inline constexpr const char* kViewLabelGlobal = "__tovelViewLabel";

// Longer addresses are left alone: they cost more to check than they are worth.
inline constexpr std::size_t kMaxFilteredUrl = 16384;

// The host of an http(s) address, lower-cased and without a trailing dot;
// empty for every other scheme or a malformed address.
std::string filter_host(std::string_view url);

// True when a host or one of its parent domains is in `hosts` (kept sorted).
bool host_listed(const std::vector<std::string>& sorted_hosts, std::string_view host);

// `filter` with both lists lower-cased, sorted and without duplicates.
RequestFilter normalised(RequestFilter filter);

// True when the request for `url` is answered empty. `filter` must be normalised.
bool request_blocked(const RequestFilter& filter, std::string_view url);

// The empty resource of the asset scheme that stands in for a blocked request:
// a style sheet for ".css" addresses, else a script (which also serves fetch).
std::string empty_resource_for(std::string_view url);

}  // namespace tovel::shell

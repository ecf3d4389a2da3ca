#pragma once
// The ad-host list carried by the build, the hosts it never blocks, and the
// rules that judge an address against it. Pure apart from the run-once caches;
// any thread.
#include <string>
#include <string_view>
#include <unordered_set>

#include "app/result.hpp"

namespace tovel::adblock {

inline constexpr std::size_t kMaxListBytes = 2'000'000;
inline constexpr std::size_t kMaxHosts = 20'000;

inline constexpr const char* kListTooLarge = "Werbefilter zu groß.";
inline constexpr const char* kListInvalid = "Werbefilter ungültig.";
inline constexpr const char* kTooManyHosts = "Zu viele Werbefilter.";
inline constexpr const char* kListEmpty = "Werbefilter leer.";

using HostSet = std::unordered_set<std::string>;

// The list's host names (CR LF or LF lines, "#" comments), or the first refusal.
Result<HostSet> parse_ad_hosts(std::string_view text);

// Loopback addresses and the never-blocked roots with their subdomains.
bool is_never_blocked_host(std::string_view host);

// The hosts of the stored list, built once on first use; empty when the list was refused.
const HostSet& ad_host_set();

// True when the http(s) address leads to a listed host or a subdomain of one.
bool is_blocked_url(std::string_view address);
// The same against any set, for tests.
bool is_blocked_url(const HostSet& hosts, std::string_view address);

// "window.__TOVEL_AD_HOSTS__=" + the sorted hosts as a JSON array + ";\n", built once.
const std::string& ad_hosts_script();
// The same line for any set.
std::string ad_hosts_line(const HostSet& hosts);

}  // namespace tovel::adblock

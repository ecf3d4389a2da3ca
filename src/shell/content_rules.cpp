#include "shell/content_rules.hpp"

#include <nlohmann/json.hpp>

namespace tovel::shell {
namespace {

std::string escaped(const std::string& host) {
  std::string out;
  for (char c : host) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) out += '\\';
    out += c;
  }
  return out;
}

void add_host_rules(nlohmann::json& rules, const std::string& host, const char* action) {
  // The host itself, then any subdomain of it. WebKit hands the rules normalised
  // addresses, where a port or the path always follows the host.
  for (const std::string prefix : {"^https?://", "^https?://[^/]*\\."})
    rules.push_back({{"trigger", {{"url-filter", prefix + escaped(host) + "[:/]"}}},
                     {"action", {{"type", action}}}});
}

}  // namespace

std::string content_blocker_rules(const RequestFilter& filter) {
  nlohmann::json rules = nlohmann::json::array();
  for (const auto& host : filter.blocked_hosts) add_host_rules(rules, host, "block");
  for (const auto& host : filter.exempt_hosts) add_host_rules(rules, host, "ignore-previous-rules");
  return rules.dump();
}

}  // namespace tovel::shell

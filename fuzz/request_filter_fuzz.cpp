// The request filter of the web views (the UI process and the web-process
// extension judge every resource request a page makes by it). Input: hosts to
// block, one a line, then 0x1F and the requested address.
#include "fuzz_input.hpp"
#include "shell/request_filter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = tovel::fuzz::split_fields(tovel::fuzz::as_text(data, size), 2);
  const std::string_view url = fields.back();
  (void)tovel::shell::filter_host(url);
  (void)tovel::shell::empty_resource_for(url);
  if (fields.size() < 2) return 0;
  tovel::shell::RequestFilter filter;
  std::string_view lines = fields[0];
  while (!lines.empty() && filter.blocked_hosts.size() < 64) {
    const auto end = lines.find('\n');
    filter.blocked_hosts.emplace_back(lines.substr(0, end));
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  filter.exempt_hosts = {"tovel.dev", "localhost"};
  const auto ready = tovel::shell::normalised(std::move(filter));
  const bool blocked = tovel::shell::request_blocked(ready, url);
  const std::string host = tovel::shell::filter_host(url);
  if (blocked && host.empty()) tovel::fuzz::property_failed("blocked without a host", url);
  (void)tovel::shell::host_listed(ready.blocked_hosts, host);
  return 0;
}

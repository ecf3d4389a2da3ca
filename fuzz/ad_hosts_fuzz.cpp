// The ad-host list parser and the address rule against a parsed list and the
// stored one. Input: list text, then (after 0x1F) an address.
#include "adblock/ad_hosts.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = tovel::fuzz::split_fields(tovel::fuzz::as_text(data, size), 2);
  const std::string_view address = fields.back();
  (void)tovel::adblock::is_never_blocked_host(address);
  (void)tovel::adblock::is_blocked_url(address);
  if (fields.size() < 2) return 0;
  const auto hosts = tovel::adblock::parse_ad_hosts(fields[0]);
  if (!hosts) return 0;
  (void)tovel::adblock::is_blocked_url(*hosts, address);
  const std::string line = tovel::adblock::ad_hosts_line(*hosts);
  if (!tovel::Json::accept(line.substr(line.find('=') + 1, line.size() - line.find('=') - 3)))
    tovel::fuzz::property_failed("the host line is no JSON array", line);
  return 0;
}

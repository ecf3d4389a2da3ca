// The provider-page and cover address policies, the saved-cover rule, the
// cover type check and the media-address guard: its address rule, its literal
// address parsing and its public-address filter over what an injected resolver
// answers (no lookups). Input: an address, optionally followed by 0x1F and the
// resolver's answer (addresses, one a line) or a cover body.
#include <thread>

#include "fuzz_input.hpp"
#include "net/ip_address.hpp"
#include "net/media_guard.hpp"
#include "profile/cover_rule.hpp"
#include "sources/policy.hpp"

namespace {

std::vector<tovel::net::IpAddress> answer_of(std::string_view lines) {
  std::vector<tovel::net::IpAddress> out;
  while (!lines.empty() && out.size() < tovel::net::kMaxLookupAddresses) {
    const auto end = lines.find('\n');
    if (const auto ip = tovel::net::IpAddress::parse(lines.substr(0, end))) out.push_back(*ip);
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = tovel::fuzz::split_fields(tovel::fuzz::as_text(data, size), 2);
  const std::string_view address = fields[0];
  if (const auto url = tovel::net::parse_url(address)) {
    (void)tovel::sources::source_url_allowed(*url, true);
    (void)tovel::sources::source_url_allowed(*url, false);
  }
  (void)tovel::sources::cover_url_allowed(address);
  (void)tovel::profile::judge_cover(address);
  if (const auto ip = tovel::net::IpAddress::parse(address)) {
    (void)tovel::net::is_public_address(*ip, false);
    (void)tovel::net::is_public_address(*ip, true);
    const std::string shown = ip->to_string();
    const auto again = tovel::net::IpAddress::parse(shown);
    if (!again || !(*again == *ip)) tovel::fuzz::property_failed("IP text does not parse again", shown);
    if (const auto mapped = ip->v4_mapped()) (void)mapped->to_string();
  }
  const auto vetted = tovel::net::check_media_address(address);
  if (fields.size() < 2) return 0;
  (void)tovel::sources::cover_image_type(address, fields[1]);
  if (!vetted) return 0;
  // The lookup with an injected resolver, on the guard's own detached worker.
  // One lookups object for the whole run, and the worker is waited for, so
  // the leak check after each input never sees a worker that is still ending.
  static std::vector<tovel::net::IpAddress> answer;
  static tovel::net::HostLookups lookups(
      {.limit = 4, .wait = std::chrono::milliseconds(2000), .resolver = [](const std::string&, std::uint16_t)
                                                                -> tovel::Result<std::vector<tovel::net::IpAddress>> {
                                                              return answer;
                                                            }});
  answer = answer_of(fields[1]);
  (void)lookups.resolve(vetted->host, vetted->port_or_default(), false);
  while (lookups.in_flight() != 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  return 0;
}

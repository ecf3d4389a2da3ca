// The strict URL parser and resolver. Property: an accepted address serialises
// to an href that parses again to the same href; a refused one never crashes.
#include "fuzz_input.hpp"
#include "net/url.hpp"

namespace {

using tovel::net::Url;

void check_round_trip(const Url& url, bool special) {
  const std::string href = url.href();
  const auto again = special ? tovel::net::parse_special_url(href) : tovel::net::parse_url(href);
  if (!again) tovel::fuzz::property_failed("href does not parse again", href);
  if (again->href() != href) tovel::fuzz::property_failed("href changes when parsed again", href);
  (void)url.origin();
  (void)url.port_or_default();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovel::fuzz::as_text(data, size);
  (void)tovel::net::url_scheme(text);
  const auto fields = tovel::fuzz::split_fields(text, 2);
  const auto base = tovel::net::parse_url(fields[0]);
  if (base) check_round_trip(*base, false);
  if (const auto special = tovel::net::parse_special_url(fields[0])) check_round_trip(*special, true);
  if (fields.size() == 2 && base) {
    if (const auto resolved = tovel::net::resolve_url(*base, fields[1])) check_round_trip(*resolved, false);
  }
  return 0;
}

#include "downloads/address_guard.hpp"

#include "net/text.hpp"

namespace tovel::downloads {
namespace {

// Unicode White_Space outside ASCII, as UTF-8.
constexpr std::string_view kWideSpaces[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                            "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
                                            "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

}  // namespace

Result<net::Url> check_source_address(std::string_view text) {
  if (text.size() > 16384 || net::has_control_chars(text)) return fail("Ungültige Medienadresse.");
  for (auto space : kWideSpaces)
    if (text.find(space) != std::string_view::npos) return fail("Ungültige Medienadresse.");
  auto url = net::parse_url(text);
  if (!url) return fail("Ungültige Medienadresse.");
  if ((url->scheme != "http" && url->scheme != "https") || url->host.empty() || !url->username.empty() ||
      !url->password.empty() || url->fragment)
    return fail("Medienadresse nicht freigegeben.");
  return std::move(*url);
}

}  // namespace tovel::downloads

#include "downloads/address_guard.hpp"

#include <cctype>
#include <string>

#include "net/text.hpp"

namespace tovel::downloads {
namespace {

// Unicode White_Space not already a control character, as UTF-8.
constexpr std::string_view kSpaces[] = {" ", "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                            "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
                                            "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

// An absolute address of a scheme other than the two web schemes.
bool has_other_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  std::string scheme;
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme != "http" && scheme != "https";
}

}  // namespace

Result<net::Url> check_source_address(std::string_view text) {
  if (text.size() > 16384 || net::has_control_chars(text)) return fail("Ungültige Medienadresse.");
  for (auto space : kSpaces)
    if (text.find(space) != std::string_view::npos) return fail("Ungültige Medienadresse.");
  auto url = net::parse_url(text);
  if (!url) return fail(has_other_scheme(text) ? "Medienadresse nicht freigegeben." : "Ungültige Medienadresse.");
  if ((url->scheme != "http" && url->scheme != "https") || url->host.empty() || !url->username.empty() ||
      !url->password.empty() || url->fragment)
    return fail("Medienadresse nicht freigegeben.");
  return std::move(*url);
}

}  // namespace tovel::downloads

#pragma once
// The media-address guard as the download commands use it.
#include <string_view>

#include "app/result.hpp"
#include "net/url.hpp"

namespace tovel::downloads {

// "Ungültige Medienadresse." or "Medienadresse nicht freigegeben." on refusal.
Result<net::Url> check_source_address(std::string_view text);

}  // namespace tovel::downloads

#pragma once
// The media-address guard as the transfers use it. Blocking-pool thread (the
// host lookup waits up to 5 s).
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "net/ip_address.hpp"
#include "net/url.hpp"

namespace tovel::downloads {

// The parsed address, or the guard's refusal text.
Result<net::Url> vet_media_address(std::string_view text);

// The public addresses of host and port; loopback is never allowed.
Result<std::vector<net::IpAddress>> vet_media_host(std::string_view host, std::uint16_t port);

}  // namespace tovel::downloads

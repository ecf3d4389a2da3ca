/*
 * Passes address checks on to the net guard and reduces its resolved endpoints to plain IPs in the
 * same order; failures keep the guard's own text.
 */
#include "downloads/media_guard.hpp"

#include "net/media_guard.hpp"

namespace tovel::downloads {

Result<net::Url> vet_media_address(std::string_view text) { return net::check_media_address(text); }

Result<std::vector<net::IpAddress>> vet_media_host(std::string_view host, std::uint16_t port) {
  auto addresses = net::resolve_media_host(host, port, false);
  if (!addresses) return fail(addresses.error());
  std::vector<net::IpAddress> ips;
  for (const auto& address : *addresses) ips.push_back(address.ip);
  return ips;
}

}  // namespace tovel::downloads

#include "downloads/media_guard.hpp"

#include <array>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "net/text.hpp"

namespace tovel::downloads {
namespace {

bool public_v4(const std::uint8_t* a) {
  const std::uint32_t v = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
  const auto in = [&](std::uint32_t net, int bits) { return (v >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
           in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0000000, 16) || in(0xC0A80000, 16) ||
           in(0xC6120000, 15) || in(0xC6336400, 24) || in(0xCB007100, 24) || v >= 0xE0000000);
}

bool public_v6(const std::uint8_t* a) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(a, kMapped, 12) == 0) return public_v4(a + 12);
  if ((a[0] & 0xE0) != 0x20) return false;
  if (a[0] == 0x20 && a[1] == 0x02) return false;
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) return false;
  return true;
}

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

}  // namespace

Result<net::Url> vet_media_address(std::string_view text) {
  if (text.size() > 16'384 || net::has_control_chars(text) || net::has_white_space(text))
    return fail("Ungültige Medienadresse.");
  for (unsigned char c : text)
    if (c <= 0x20) return fail("Ungültige Medienadresse.");
  auto url = net::parse_url(text);
  if (!url) return fail("Ungültige Medienadresse.");
  if ((url->scheme != "https" && url->scheme != "http") || url->host.empty() || !url->username.empty() ||
      !url->password.empty() || url->fragment)
    return fail("Medienadresse nicht freigegeben.");
  return url;
}

Result<std::vector<std::string>> vet_media_host(const MediaEnvironment& env, std::string_view host,
                                                std::uint16_t port) {
  if (env.resolve_host) return env.resolve_host(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const std::string name(host);
  const std::string service = std::to_string(port);
  if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &raw) != 0) return fail("Quellenadresse nicht erreichbar.");
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  std::vector<std::string> kept;
  int counted = 0;
  for (const addrinfo* it = list.get(); it && counted < 32; it = it->ai_next, ++counted) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (it->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
      if (!public_v4(reinterpret_cast<const std::uint8_t*>(&in->sin_addr))) continue;
      ::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size());
    } else if (it->ai_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(it->ai_addr);
      if (!public_v6(in->sin6_addr.s6_addr)) continue;
      ::inet_ntop(AF_INET6, &in->sin6_addr, text.data(), text.size());
    } else {
      continue;
    }
    kept.emplace_back(text.data());
  }
  if (kept.empty()) return fail("Private Medienadressen sind nicht freigegeben.");
  return kept;
}

}  // namespace tovel::downloads

#pragma once
// IP addresses and socket addresses as plain values. Pure; any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel::net {

struct IpAddress {
  bool v6 = false;
  // Network byte order; an IPv4 address uses the first four bytes.
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  // Dotted-quad IPv4 or IPv6 text (without brackets).
  static std::optional<IpAddress> parse(std::string_view text);

  // The IPv4 address inside ::ffff:a.b.c.d, if this is one.
  std::optional<IpAddress> v4_mapped() const;
  std::string to_string() const;
  bool operator==(const IpAddress&) const = default;
};

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;

  // "a.b.c.d:port" or "[v6]:port".
  std::string to_string() const;
  bool operator==(const SocketAddress&) const = default;
};

}  // namespace tovel::net

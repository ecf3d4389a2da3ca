#pragma once
// Loopback fixtures in place of outside hosts, for test binaries only (the
// shipped program links the seam's "off" side, src/net/seam_off.cpp).
//
// While a FixtureRoute lives, every HttpClient request for host:port connects
// to 127.0.0.1:fixture_port instead (the address, Host header and TLS name stay
// those of the host), and resolve_media_host answers 127.0.0.1 for that host,
// so the media guard admits it and pinned transfers land on the fixture.
// While a FixtureTrust lives, TLS is verified against its CA file instead of
// the system store (see tls_fixture.hpp for making one).
//
// tovel-invoke (and any test binary) also reads, on every lookup:
//   TOVEL_FIXTURE_ROUTES="host:port=fixture_port,host2:port2=fixture_port2"
//   TOVEL_FIXTURE_CA=/path/to/ca.pem
// IPv6 hosts are written in brackets ("[2001:db8::1]:443=8443").
#include <cstdint>
#include <string>

namespace tovel::testing {

class FixtureRoute {
 public:
  FixtureRoute(std::string host, std::uint16_t port, std::uint16_t fixture_port);
  ~FixtureRoute();
  FixtureRoute(const FixtureRoute&) = delete;
  FixtureRoute& operator=(const FixtureRoute&) = delete;

 private:
  std::string host_;
  std::uint16_t port_;
};

class FixtureTrust {
 public:
  explicit FixtureTrust(std::string ca_file);
  ~FixtureTrust();
  FixtureTrust(const FixtureTrust&) = delete;
  FixtureTrust& operator=(const FixtureTrust&) = delete;
};

}  // namespace tovel::testing

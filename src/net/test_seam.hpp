#pragma once
// Link-time seam for loopback test fixtures.
//
// The shipped program links seam_off.cpp: no host has a fixture and there is no
// extra trust anchor, so every guard and fixed host stays as it is. Test
// executables and tovel-invoke link tests/support/net_seam.cpp instead, whose
// table the tests fill (tests/support/net_seam.hpp). The consumers:
// - HttpClient::perform connects a request for a host:port with a fixture to
//   127.0.0.1 and the fixture's port (CURLOPT_CONNECT_TO, off the shared pool)
//   and trusts the test CA when one is set;
// - resolve_media_host answers 127.0.0.1 with the requested port for such a
//   host without a lookup, so a transfer pins to it and the client redirects.
// Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel::net::seam {

// The loopback port serving `host` (as in a parsed URL; IPv6 in brackets) and `port`.
std::optional<std::uint16_t> fixture_port(std::string_view host, std::uint16_t port);

// A PEM file of trust anchors that replaces the system store.
std::optional<std::string> ca_file();

}  // namespace tovel::net::seam

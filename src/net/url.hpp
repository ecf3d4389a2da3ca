#pragma once
// Absolute http(s) addresses, parsed by the WHATWG URL rules for everything this
// parser accepts and refused where it cannot be exact. The serialised form
// (`href`) is what policies check and exactly what libcurl is asked to fetch.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace tovel::net {

enum class HostKind { domain, ipv4, ipv6 };

struct Url {
  std::string scheme;    // "http" or "https" (parse_special_url: also "ftp", "ws", "wss")
  std::string username;  // as serialised (percent-encoded)
  std::string password;
  std::string host;      // lower-case ASCII domain, dotted IPv4, or "[v6]" in canonical form
  HostKind host_kind = HostKind::domain;
  std::optional<std::uint16_t> port;   // none when absent or the scheme's default
  std::string path;                    // as serialised, starts with "/"
  std::optional<std::string> query;    // without "?"
  std::optional<std::string> fragment; // without "#"

  std::string href() const;
  std::uint16_t port_or_default() const;
  // scheme "://" host [":" port]
  std::string origin() const;
};

// The error is a short English reason for tests and diagnostics, never shown to users.
Result<Url> parse_url(std::string_view input);
// As parse_url, and also for the other special schemes of the URL rules ("ftp",
// "ws", "wss"; same host, port and path rules, their own default ports). Only for
// validators whose answer depends on how such an address parses before they
// refuse its scheme; never request what it answers without that check.
Result<Url> parse_special_url(std::string_view input);
// The scheme, lower-cased, that an address begins with (after leading blanks
// and controls); nothing when it begins with none. Tells an address of another
// scheme, which this parser refuses, from one that is not an address at all.
std::optional<std::string> url_scheme(std::string_view input);
// Resolves a reference (absolute, scheme-relative, path-absolute or relative) against a base.
Result<Url> resolve_url(const Url& base, std::string_view reference);

}  // namespace tovel::net

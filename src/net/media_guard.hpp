#pragma once
// The guard in front of every media transfer: the address must be a plain web
// address, and its host must resolve to public addresses only, with a bounded
// number of lookups in flight. The transfer then pins its connection to exactly
// the vetted addresses.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "net/ip_address.hpp"
#include "net/url.hpp"

namespace tovel::net {

inline constexpr std::size_t kMaxMediaAddressBytes = 16384;
inline constexpr std::size_t kMaxLookupAddresses = 32;

// Pure; any thread. Answers the parsed address, or "Ungültige Medienadresse." /
// "Medienadresse nicht freigegeben.".
Result<Url> check_media_address(std::string_view address);

// Pure; any thread. Loopback (127.0.0.0/8, ::1) only with the flag; IPv4-mapped
// IPv6 is judged as its IPv4 address.
bool is_public_address(const IpAddress& ip, bool allow_loopback);

// One name lookup: the addresses in the resolver's order, or its error text.
// Runs on the lookup's own thread and may block for as long as it likes.
using HostResolver = std::function<Result<std::vector<IpAddress>>(const std::string& host, std::uint16_t port)>;

// The operating system's resolver (getaddrinfo).
Result<std::vector<IpAddress>> system_resolve(const std::string& host, std::uint16_t port);

// Lookups with a limit on how many run at once. Each runs on its own detached
// thread; the caller waits at most `wait`. A worker whose caller gave up keeps
// its place in the count until it ends.
class HostLookups {
 public:
  struct Settings {
    std::size_t limit = 4;
    std::chrono::milliseconds wait{5000};
    HostResolver resolver = system_resolve;
  };

  explicit HostLookups(Settings settings);

  // Blocks the calling thread (a blocking-pool thread) for at most `wait`.
  Result<std::vector<SocketAddress>> resolve(std::string_view host, std::uint16_t port, bool allow_loopback);

  std::size_t in_flight() const { return in_flight_->load(); }

 private:
  Settings settings_;
  std::shared_ptr<std::atomic<std::size_t>> in_flight_;
};

// The process-wide lookups: the system resolver, four in flight, 5 s. `host` as
// in a parsed URL (an IPv6 literal may keep its brackets).
Result<std::vector<SocketAddress>> resolve_media_host(std::string_view host, std::uint16_t port, bool allow_loopback);

}  // namespace tovel::net

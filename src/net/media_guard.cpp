/*
 * Decides whether a media address may be fetched and which socket addresses its transfer may
 * connect to. check_media_address judges the text alone; resolve_media_host then looks the host up
 * through one process-wide HostLookups, unless a fixture answers, and passes on what
 * is_public_address accepts. The lookup runs on a detached thread that shares a LookupChannel and
 * a counter with the caller. Both are held by shared_ptr, so a caller that times out can leave
 * while the worker still has to write.
 */
#include "net/media_guard.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "net/test_seam.hpp"
#include "net/text.hpp"

namespace tovel::net {
namespace {

constexpr const char* kInvalidMedia = "Ungültige Medienadresse.";
constexpr const char* kMediaRefused = "Medienadresse nicht freigegeben.";
constexpr const char* kLookupsBusy = "Namensauflösung ausgelastet.";
constexpr const char* kLookupTimedOut = "Namensauflösung abgelaufen.";
constexpr const char* kUnreachable = "Quellenadresse nicht erreichbar.";
constexpr const char* kPrivateOnly = "Private Medienadressen sind nicht freigegeben.";

struct V4Block {
  std::uint32_t base;
  int bits;
};

// Refused IPv4 blocks; 127.0.0.0/8 is judged apart (the loopback flag).
constexpr V4Block kRefusedV4[] = {
    {0x00000000, 8},   // this network
    {0x0A000000, 8},   // private
    {0x64400000, 10},  // shared address space
    {0xA9FE0000, 16},  // link-local
    {0xAC100000, 12},  // private
    {0xC0000000, 16},  // the whole 192.0.0.0/16
    {0xC0A80000, 16},  // private
    {0xC6120000, 15},  // benchmarking
    {0xC6336400, 24},  // documentation
    {0xCB007100, 24},  // documentation
    {0xE0000000, 3},   // multicast, reserved, broadcast
};

bool in_block(std::uint32_t address, V4Block block) {
  const std::uint32_t mask = block.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - block.bits);
  return (address & mask) == block.base;
}

bool public_v4(const IpAddress& ip, bool allow_loopback) {
  const std::uint32_t address = (std::uint32_t{ip.bytes[0]} << 24) | (std::uint32_t{ip.bytes[1]} << 16) |
                                (std::uint32_t{ip.bytes[2]} << 8) | ip.bytes[3];
  if (ip.bytes[0] == 127) return allow_loopback;
  for (auto block : kRefusedV4)
    if (in_block(address, block)) return false;
  return true;
}

bool public_v6(const IpAddress& ip, bool allow_loopback) {
  static constexpr std::array<std::uint8_t, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (ip.bytes == kLoopback) return allow_loopback;
  const auto& b = ip.bytes;
  // The top three bits must be 001. That turns away link-local fe80::, unique local fc00::/7 and
  // multicast ff00::/8 without listing them.
  if ((b[0] & 0xE0) != 0x20) return false;                              // outside 2000::/3
  // A 6to4 address carries an IPv4 address in its next four bytes: 2002:a00:1:: stands for
  // 10.0.0.1.
  if (b[0] == 0x20 && b[1] == 0x02) return false;                       // 6to4
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
  return true;
}

// One lookup's answer, shared by the waiting caller and the worker, so either
// may go first.
struct LookupChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result<std::vector<IpAddress>>> value;
};

void media_host_lookup_thread(std::string host, std::uint16_t port, HostResolver resolver,
                              std::shared_ptr<LookupChannel> channel,
                              std::shared_ptr<std::atomic<std::size_t>> in_flight) noexcept {
  Result<std::vector<IpAddress>> result = fail(kUnreachable);
  // An exception leaving this noexcept function would end the process, so a resolver that throws
  // counts as a failed lookup.
  try {
    result = resolver(host, port);
    if (result && result->size() > kMaxLookupAddresses) result->resize(kMaxLookupAddresses);
  } catch (...) {
    result = fail(kUnreachable);
  }
  {
    std::lock_guard lock(channel->mutex);
    channel->value = std::move(result);
  }
  channel->ready.notify_all();
  in_flight->fetch_sub(1);
}

struct AddrinfoFree {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// An address of a scheme that the URL rules parse without host rules (about:,
// data:, ...): well-formed, but not admitted.
bool non_special_scheme(std::string_view address) {
  const auto scheme = url_scheme(address);
  return scheme && *scheme != "http" && *scheme != "https" && *scheme != "ftp" && *scheme != "ws" && *scheme != "wss";
}

}  // namespace

Result<Url> check_media_address(std::string_view address) {
  if (address.size() > kMaxMediaAddressBytes) return fail(kInvalidMedia);
  // The parser trims outer blanks and drops tabs and line breaks, so text that holds them has to
  // be refused before it gets there.
  if (has_control_chars(address) || has_white_space(address)) return fail(kInvalidMedia);
  auto url = parse_special_url(address);
  if (!url) return fail(non_special_scheme(address) ? kMediaRefused : kInvalidMedia);
  // ftp, ws and wss addresses do parse and are turned away here. A bare "#" at the end also counts
  // as a fragment, because it sets the optional to an empty string.
  if ((url->scheme != "https" && url->scheme != "http") || url->host.empty() || !url->username.empty() ||
      !url->password.empty() || url->fragment)
    return fail(kMediaRefused);
  return url;
}

bool is_public_address(const IpAddress& ip, bool allow_loopback) {
  // This has to come first: mapped addresses lie outside 2000::/3, so public_v6 would refuse a
  // public one and ignore the loopback flag for ::ffff:127.0.0.1.
  if (auto v4 = ip.v4_mapped()) return public_v4(*v4, allow_loopback);
  return ip.v6 ? public_v6(ip, allow_loopback) : public_v4(ip, allow_loopback);
}

Result<std::vector<IpAddress>> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
  std::unique_ptr<addrinfo, AddrinfoFree> list(raw);
  if (rc != 0) return fail(gai_strerror(rc));
  std::vector<IpAddress> out;
  for (const addrinfo* item = list.get(); item; item = item->ai_next) {
    IpAddress ip;
    if (item->ai_family == AF_INET) {
      std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr, 4);
    } else if (item->ai_family == AF_INET6) {
      ip.v6 = true;
      std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(item->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(ip);
  }
  return out;
}

HostLookups::HostLookups(Settings settings)
    : settings_(std::move(settings)), in_flight_(std::make_shared<std::atomic<std::size_t>>(0)) {}

Result<std::vector<SocketAddress>> HostLookups::resolve(std::string_view host, std::uint16_t port,
                                                        bool allow_loopback) {
  // Counting first and then testing the old value keeps two threads from both taking the last
  // place. With a limit of 4, a caller that reads 4 is one too many and takes its step back.
  if (in_flight_->fetch_add(1) >= settings_.limit) {
    in_flight_->fetch_sub(1);
    return fail(kLookupsBusy);
  }
  auto channel = std::make_shared<LookupChannel>();
  try {
    std::thread(media_host_lookup_thread, std::string(without_brackets(host)), port, settings_.resolver, channel,
                in_flight_)
        .detach();
  } catch (...) {
    // No thread, no lookup: the place in the count goes back at once.
    in_flight_->fetch_sub(1);
    return fail(kLookupsBusy);
  }
  std::optional<Result<std::vector<IpAddress>>> value;
  {
    std::unique_lock lock(channel->mutex);
    // The predicate is tested before sleeping and after each wake, so an early answer is not
    // missed and a spurious wake is not taken for one.
    channel->ready.wait_for(lock, settings_.wait, [&] { return channel->value.has_value(); });
    value = std::move(channel->value);
  }
  if (!value) return fail(kLookupTimedOut);
  if (!*value) return fail(kUnreachable);
  std::vector<SocketAddress> kept;
  // A mixed answer is filtered, not refused: one private and one public address leave the public
  // one. An empty answer also ends as kPrivateOnly.
  for (const auto& ip : **value)
    if (is_public_address(ip, allow_loopback)) kept.push_back({ip, port});
  if (kept.empty()) return fail(kPrivateOnly);
  return kept;
}

Result<std::vector<SocketAddress>> resolve_media_host(std::string_view host, std::uint16_t port,
                                                      bool allow_loopback) {
  // Test binaries only: a host served by a loopback fixture (see test_seam.hpp).
  if (seam::fixture_port(host, port)) return std::vector<SocketAddress>{{IpAddress::v4(127, 0, 0, 1), port}};
  // A function-local static is built once, on the first call that gets here, even with several
  // threads; its callers therefore share one limit.
  static HostLookups lookups(HostLookups::Settings{});
  return lookups.resolve(host, port, allow_loopback);
}

}  // namespace tovel::net

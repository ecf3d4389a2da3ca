// The test side of the fixture seam (src/net/test_seam.hpp).
#include "support/net_seam.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "net/test_seam.hpp"

namespace tovel {
namespace {

// Routes map a lower-case host and port to the loopback port. The mutex guards both fields, as
// lookups may come from other threads than the test's.
struct SeamTable {
  std::mutex mutex;
  std::map<std::pair<std::string, std::uint16_t>, std::uint16_t> routes;
  std::optional<std::string> ca_file;
};

// Built on first use, so it does not depend on the initialization order of other static objects.
SeamTable& table() {
  static SeamTable instance;
  return instance;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::uint16_t> number(std::string_view text) {
  // Five digits at most keep the sum below 100000, so it cannot overflow before the range check:
  // "8443" gives 8443, "70000" gives nothing.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "host:port=fixture_port" entries separated by commas.
std::optional<std::uint16_t> from_environment(std::string_view host, std::uint16_t port) {
  const char* routes = std::getenv("TOVEL_FIXTURE_ROUTES");
  if (!routes) return std::nullopt;
  std::string_view rest = routes;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t equals = entry.find('=');
    // The last colon left of the equals sign splits host and port, so "[2001:db8::1]:443=8443"
    // yields the bracketed host and 443.
    const size_t colon = entry.substr(0, equals).rfind(':');
    // A malformed entry is skipped and the search goes on with the next one.
    if (equals == std::string_view::npos || colon == std::string_view::npos) continue;
    auto entry_port = number(entry.substr(colon + 1, equals - colon - 1));
    auto fixture = number(entry.substr(equals + 1));
    // The first matching entry wins. Only the entry's host is lowered here; the caller passes its
    // own already in lower case.
    if (entry_port && fixture && *entry_port == port && lower(entry.substr(0, colon)) == host) return fixture;
  }
  return std::nullopt;
}

}  // namespace

namespace net::seam {

// A route set by a living FixtureRoute goes before the environment. The lock is released before
// the environment is read.
std::optional<std::uint16_t> fixture_port(std::string_view host, std::uint16_t port) {
  const std::string key = lower(host);
  {
    auto& seam = table();
    std::lock_guard lock(seam.mutex);
    auto it = seam.routes.find({key, port});
    if (it != seam.routes.end()) return it->second;
  }
  return from_environment(key, port);
}

std::optional<std::string> ca_file() {
  {
    auto& seam = table();
    std::lock_guard lock(seam.mutex);
    if (seam.ca_file) return seam.ca_file;
  }
  // An empty variable counts as unset.
  if (const char* path = std::getenv("TOVEL_FIXTURE_CA"); path && *path) return std::string(path);
  return std::nullopt;
}

}  // namespace net::seam

namespace testing {

// The host is stored in lower case, so that lookups and the destructor use the same key.
FixtureRoute::FixtureRoute(std::string host, std::uint16_t port, std::uint16_t fixture_port)
    : host_(lower(host)), port_(port) {
  auto& seam = table();
  std::lock_guard lock(seam.mutex);
  // There is one entry per host and port: a later route replaces the earlier one, and the
  // destructor of either removes the entry without restoring a previous port.
  seam.routes[{host_, port_}] = fixture_port;
}

FixtureRoute::~FixtureRoute() {
  auto& seam = table();
  std::lock_guard lock(seam.mutex);
  seam.routes.erase({host_, port_});
}

// One slot for the whole process; the destructor empties it, and lookups fall back to the
// environment.
FixtureTrust::FixtureTrust(std::string ca_file) {
  auto& seam = table();
  std::lock_guard lock(seam.mutex);
  seam.ca_file = std::move(ca_file);
}

FixtureTrust::~FixtureTrust() {
  auto& seam = table();
  std::lock_guard lock(seam.mutex);
  seam.ca_file.reset();
}

}  // namespace testing
}  // namespace tovel

// The media-address guard: address checks, public-address table, bounded lookups.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "net/media_guard.hpp"
#include "support/net_seam.hpp"

namespace tovel::net {
namespace {

// A bad literal is recorded as a failure, but the test goes on with a default address, so no empty
// result is dereferenced.
IpAddress ip(const char* text) {
  auto parsed = IpAddress::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(IpAddress{});
}

TEST(MediaGuard, PublicAddressTable) {
  struct Case {
    const char* address;
    bool without_flag;
    bool with_flag;
  } cases[] = {
      {"93.184.216.34", true, true},     {"8.8.8.8", true, true},
      {"0.1.2.3", false, false},         {"10.0.0.1", false, false},
      {"100.63.255.255", true, true},    {"100.64.0.1", false, false},
      {"100.127.255.255", false, false}, {"100.128.0.0", true, true},
      {"127.0.0.1", false, true},        {"127.255.1.2", false, true},
      {"169.254.1.1", false, false},     {"172.15.255.255", true, true},
      {"172.16.0.1", false, false},      {"172.31.255.255", false, false},
      {"172.32.0.0", true, true},        {"192.0.3.1", false, false},
      {"192.0.2.1", false, false},       {"192.1.0.0", true, true},
      {"192.168.1.10", false, false},    {"198.17.255.255", true, true},
      {"198.18.0.1", false, false},      {"198.19.255.255", false, false},
      {"198.20.0.0", true, true},        {"198.51.100.7", false, false},
      {"203.0.113.9", false, false},     {"223.255.255.255", true, true},
      {"224.0.0.1", false, false},       {"255.255.255.255", false, false},
      {"::1", false, true},              {"::", false, false},
      {"::ffff:127.0.0.1", false, true}, {"::ffff:10.0.0.1", false, false},
      {"::ffff:93.184.216.34", true, true},
      {"2001:db8::1", false, false},     {"2002:c000:204::1", false, false},
      {"fd00::1", false, false},         {"fe80::1", false, false},
      {"ff02::1", false, false},         {"2001:4860:4860::8888", true, true},
      {"2a00:1450::1", true, true},      {"3fff:ffff::1", true, true},
      {"4000::1", false, false},         {"::127.0.0.1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_public_address(ip(c.address), false), c.without_flag) << c.address;
    EXPECT_EQ(is_public_address(ip(c.address), true), c.with_flag) << c.address;
  }
}

TEST(MediaGuard, AddressChecks) {
  // The prefix is 24 characters long, so the filler brings the address to exactly the limit, and
  // the one extra 'a' in the table exceeds it.
  const std::string at_limit = "https://cdn.example.com/" + std::string(kMaxMediaAddressBytes - 24, 'a');
  ASSERT_EQ(at_limit.size(), kMaxMediaAddressBytes);
  // Text that is too long, doesn't parse or holds whitespace or control characters gets the first
  // message; only a well-formed address is judged by scheme, user info and fragment. So ftp with
  // port 99999 is malformed, while plain ftp is not permitted. A bare '#' already counts as a
  // fragment. Some literals are split before "b" because b is a hex digit and would join the \x
  // escape.
  struct Case {
    std::string address;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"https://cdn.example.com/v.mp4?x=1", nullptr},
      {"http://cdn.example.com:8080/a.ts", nullptr},
      {at_limit, nullptr},
      {at_limit + "a", "Ungültige Medienadresse."},
      {"https://cdn.example.com/a\tb", "Ungültige Medienadresse."},
      {"https://cdn.example.com/a b", "Ungültige Medienadresse."},
      {"https://cdn.example.com/a\xc2\xa0" "b", "Ungültige Medienadresse."},
      {"https://cdn.example.com/a\xc2\x85" "b", "Ungültige Medienadresse."},
      {"https://cdn.example.com/a\xe3\x80\x80", "Ungültige Medienadresse."},
      {"not an address", "Ungültige Medienadresse."},
      {"https://[::1/", "Ungültige Medienadresse."},
      {"ftp://cdn.example.com/a", "Medienadresse nicht freigegeben."},
      {"FTP://cdn.example.com:21/a", "Medienadresse nicht freigegeben."},
      {"wss://cdn.example.com/a", "Medienadresse nicht freigegeben."},
      {"about:blank", "Medienadresse nicht freigegeben."},
      {"data:video/mp4;base64,AAAA", "Medienadresse nicht freigegeben."},
      {"ftp://[::1/a", "Ungültige Medienadresse."},
      {"ftp://cdn.example.com:99999/a", "Ungültige Medienadresse."},
      {"1ftp://cdn.example.com/a", "Ungültige Medienadresse."},
      {"file:///etc/passwd", "Medienadresse nicht freigegeben."},
      {"://cdn.example.com/a", "Ungültige Medienadresse."},
      {"https://user@cdn.example.com/a", "Medienadresse nicht freigegeben."},
      {"https://:pw@cdn.example.com/a", "Medienadresse nicht freigegeben."},
      {"https://cdn.example.com/a#part", "Medienadresse nicht freigegeben."},
      {"https://cdn.example.com/a#", "Medienadresse nicht freigegeben."},
  };
  for (const auto& c : cases) {
    auto result = check_media_address(c.address);
    if (c.error) {
      ASSERT_FALSE(result) << c.address.substr(0, 80);
      EXPECT_EQ(result.error(), c.error) << c.address.substr(0, 80);
    } else {
      EXPECT_TRUE(result) << c.address.substr(0, 80);
    }
  }
  // The parsed, normalised form is what a transfer fetches.
  EXPECT_EQ(check_media_address("HTTPS://CDN.example.com:443/a/../b.ts")->href(), "https://cdn.example.com/b.ts");
}

// A resolver that blocks until released, counting how many are inside.
struct Gate {
  // Guards open and inside. Changes to both go through the one condition variable, so notify_all
  // is needed: with a single wake-up, a waiter for the other condition could take it.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int inside = 0;

  // The resolver keeps a pointer to this Gate, so the Gate must outlive any worker still running
  // it. The answer is copied in.
  HostResolver resolver(std::vector<IpAddress> answer) {
    return [this, answer](const std::string&, std::uint16_t) -> Result<std::vector<IpAddress>> {
      std::unique_lock lock(mutex);
      ++inside;
      changed.notify_all();
      // Waiting gives up the mutex, so further workers can enter and be counted. Once open is
      // true, later calls pass straight through.
      changed.wait(lock, [&] { return open; });
      return answer;
    };
  }
  void wait_inside(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// Workers finish on their own threads, so the count is polled: up to 500 tries with 2 ms pauses,
// about one second. The last read decides, so running out of tries normally gives false instead of
// hanging.
bool wait_for_count(const HostLookups& lookups, std::size_t count) {
  for (int i = 0; i < 500 && lookups.in_flight() != count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return lookups.in_flight() == count;
}

TEST(MediaGuard, FifthLookupIsRefusedAndTimedOutWorkersKeepTheirPlace) {
  Gate gate;
  HostLookups lookups({.limit = 4, .wait = std::chrono::milliseconds(50), .resolver = gate.resolver({ip("8.8.8.8")})});
  std::vector<std::thread> callers;
  std::vector<std::string> errors(4);
  // The loop changes i, so it is captured by value. Each thread writes its own slot of errors
  // without a lock, and the joins come before the slots are read.
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&, i] { errors[i] = lookups.resolve("slow.example", 443, false).error(); });
  // Makes certain that all four workers are inside the resolver before the count is checked.
  gate.wait_inside(4);
  for (auto& caller : callers) caller.join();
  for (const auto& error : errors) EXPECT_EQ(error, "Namensauflösung abgelaufen.");
  // The callers gave up; the hanging workers still count.
  EXPECT_EQ(lookups.in_flight(), 4u);
  // The fifth caller gets the overload message, not the timeout one, and takes no place: the count
  // stays at 4.
  auto fifth = lookups.resolve("other.example", 443, false);
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error(), "Namensauflösung ausgelastet.");
  EXPECT_EQ(lookups.in_flight(), 4u);
  // The workers wait on gate, so they are let go and counted down to zero before it leaves scope.
  gate.release();
  EXPECT_TRUE(wait_for_count(lookups, 0));
}

TEST(MediaGuard, LookupAnswersAreFilteredInOrderWithThePort) {
  struct Case {
    std::vector<IpAddress> answer;
    bool loopback;
    std::vector<SocketAddress> kept;
    const char* error;
  } cases[] = {
      {{ip("192.168.1.10")}, false, {}, "Private Medienadressen sind nicht freigegeben."},
      {{}, false, {}, "Private Medienadressen sind nicht freigegeben."},
      {{ip("10.0.0.1"), ip("93.184.216.34")}, false, {{ip("93.184.216.34"), 8443}}, nullptr},
      {{ip("2606:2800::1"), ip("::1"), ip("8.8.4.4")}, false, {{ip("2606:2800::1"), 8443}, {ip("8.8.4.4"), 8443}},
       nullptr},
      {{ip("127.0.0.1"), ip("::1")}, true, {{ip("127.0.0.1"), 8443}, {ip("::1"), 8443}}, nullptr},
      {{ip("::ffff:127.0.0.1")}, false, {}, "Private Medienadressen sind nicht freigegeben."},
  };
  for (const auto& c : cases) {
    HostLookups lookups({.resolver = [&](const std::string& host, std::uint16_t port) -> Result<std::vector<IpAddress>> {
      EXPECT_EQ(host, "cdn.example.com");
      EXPECT_EQ(port, 8443);
      return c.answer;
    }});
    auto result = lookups.resolve("cdn.example.com", 8443, c.loopback);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, c.kept);
    }
  }
}

TEST(MediaGuard, ResolverFailureAndTheAddressCap) {
  // The resolver's own error text isn't passed on. Callers see one fixed message, and an exception
  // thrown by the resolver gives the same.
  HostLookups failing({.resolver = [](const std::string&, std::uint16_t) -> Result<std::vector<IpAddress>> {
    return fail("Name or service not known");
  }});
  EXPECT_EQ(failing.resolve("nowhere.example", 80, false).error(), "Quellenadresse nicht erreichbar.");
  HostLookups throwing({.resolver = [](const std::string&, std::uint16_t) -> Result<std::vector<IpAddress>> {
    throw std::runtime_error("boom");
  }});
  EXPECT_EQ(throwing.resolve("nowhere.example", 80, false).error(), "Quellenadresse nicht erreichbar.");
  // The place must be given back even when the resolver throws, or failing lookups would use up
  // the limit.
  EXPECT_TRUE(wait_for_count(throwing, 0));

  // Only the first 32 answers count: a public 33rd is not reached.
  std::vector<IpAddress> many(32, ip("10.0.0.1"));
  // This address sits at index 32, just past the cap, so only the private ones before it are
  // considered.
  many.push_back(ip("8.8.8.8"));
  HostLookups capped({.resolver = [&](const std::string&, std::uint16_t) -> Result<std::vector<IpAddress>> {
    return many;
  }});
  EXPECT_EQ(capped.resolve("many.example", 80, false).error(), "Private Medienadressen sind nicht freigegeben.");
  // Brackets of an IPv6 literal are not handed to the resolver.
  HostLookups literal({.resolver = [](const std::string& host, std::uint16_t) -> Result<std::vector<IpAddress>> {
    EXPECT_EQ(host, "2606:2800::1");
    return std::vector<IpAddress>{*IpAddress::parse(host)};
  }});
  EXPECT_TRUE(literal.resolve("[2606:2800::1]", 443, false));
}

// Private and loopback addresses written in the many forms an address parser
// accepts all end as the same refused address (the system resolver sees the
// canonical literal, so no lookup leaves the machine).
TEST(MediaGuard, PrivateRangesInEveryEncodingAreRefused) {
  // host is the canonical form expected after parsing; loopback tells whether the lookup passes
  // once loopback is allowed. In short IPv4 forms the last number fills the remaining bytes: in
  // 192.168.257, 257 is 1*256 + 1, which gives 192.168.1.1. A leading 0 means octal (0300 is 192,
  // 0250 is 168), and 2130706433 is 127*2^24 + 1, so 127.0.0.1.
  struct Case {
    const char* address;
    const char* host;
    bool loopback;
  } cases[] = {
      {"http://0x7f.1/", "127.0.0.1", true},
      {"http://2130706433/", "127.0.0.1", true},
      {"http://017700000001/", "127.0.0.1", true},
      {"http://127.1/", "127.0.0.1", true},
      {"http://%31%32%37.0.0.1/", "127.0.0.1", true},
      {"http://[::ffff:7f00:1]/", "[::ffff:7f00:1]", true},
      {"http://[0:0:0:0:0:ffff:127.0.0.1]/", "[::ffff:7f00:1]", true},
      {"http://[::1]/", "[::1]", true},
      {"http://0xa.0.0.1/", "10.0.0.1", false},
      {"http://10.1/", "10.0.0.1", false},
      {"http://192.168.257/", "192.168.1.1", false},
      {"http://0xc0.0xa8.0x00.0x01/", "192.168.0.1", false},
      {"http://0300.0250.0.1/", "192.168.0.1", false},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]", false},
      {"http://0xA9FEA9FE/", "169.254.169.254", false},
      {"http://172.16.1/", "172.16.0.1", false},
      {"http://100.64.0.1/", "100.64.0.1", false},
      {"http://0/", "0.0.0.0", false},
      {"http://[::]/", "[::]", false},
      {"http://[fd00::1]/", "[fd00::1]", false},
      {"http://[FE80::1]/", "[fe80::1]", false},
      {"http://[2001:DB8::1]/", "[2001:db8::1]", false},
      {"http://255.255.255.255/", "255.255.255.255", false},
  };
  for (const auto& c : cases) {
    // Parsing succeeds for every row: check_media_address judges the form, and the address range
    // is judged only by the lookup.
    auto url = check_media_address(c.address);
    ASSERT_TRUE(url) << c.address;
    EXPECT_EQ(url->host, c.host) << c.address;
    auto refused = resolve_media_host(url->host, url->port_or_default(), false);
    ASSERT_FALSE(refused) << c.address;
    EXPECT_EQ(refused.error(), "Private Medienadressen sind nicht freigegeben.") << c.address;
    EXPECT_EQ(resolve_media_host(url->host, url->port_or_default(), true).has_value(), c.loopback) << c.address;
  }
}

TEST(MediaGuard, SystemResolverAndTheFixtureSeam) {
  auto loop = resolve_media_host("127.0.0.1", 80, false);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), "Private Medienadressen sind nicht freigegeben.");
  auto allowed = resolve_media_host("127.0.0.1", 80, true);
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(allowed->front().to_string(), "127.0.0.1:80");

  // While this object lives, the name resolves to loopback and is accepted without the loopback
  // flag. The returned port is the requested 443, not the 45678 given to the route.
  testing::FixtureRoute route("media.example", 443, 45678);
  auto routed = resolve_media_host("media.example", 443, false);
  ASSERT_TRUE(routed) << routed.error();
  EXPECT_EQ(routed->size(), 1u);
  EXPECT_EQ(routed->front().to_string(), "127.0.0.1:443");
}

}  // namespace
}  // namespace tovel::net

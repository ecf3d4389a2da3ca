// The pure cores of the updater: version ordering, download addresses, the
// manifest and its size member, and the answer built from a release.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "updater/manifest.hpp"
#include "context/context.hpp"
#include "net/url.hpp"
#include "updater/minisign.hpp"
#include "updater/release_address.hpp"
#include "updater/update_file.hpp"
#include "updater/version.hpp"

namespace tovel::updater {
namespace {

// Reduces the comparison to -1, 0 or 1 so that the table can hold plain numbers. A version that
// does not parse yields 99, which no case expects.
int order(const char* a, const char* b) {
  auto x = parse_version(a);
  auto y = parse_version(b);
  EXPECT_TRUE(x && y) << a << " / " << b;
  if (!x || !y) return 99;
  auto c = compare_versions(*x, *y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST(VersionOrder, FollowsSemanticVersionPrecedence) {
  struct Case { const char* a; const char* b; int want; };
  // Numbers are compared as numbers, so 0.10.0 beats 0.4.19 and beta.2 comes before beta.11. A
  // prerelease ranks below its release, a numeric identifier below one with letters, and a shorter
  // list below its extension. Build details do not count. The last pair differs only in the final
  // digit near the 64-bit limit, where rounding would make both equal.
  const Case cases[] = {
      {"0.4.20", "0.4.19", 1},      {"0.4.19", "0.4.19", 0},       {"0.4.18", "0.4.19", -1},
      {"0.10.0", "0.4.19", 1},      {"1.0.0", "0.99.99", 1},       {"0.4.100", "0.4.99", 1},
      {"0.4.20-rc.1", "0.4.19", 1}, {"0.4.19-rc.1", "0.4.19", -1}, {"0.4.19+build.7", "0.4.19", 0},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1}, {"1.0.0-rc.1", "1.0.0", -1},
      {"18446744073709551615.0.0", "18446744073709551614.9.9", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(VersionOrder, RefusesWhatIsNotASemanticVersion) {
  // Leading zeros, empty identifiers, surrounding spaces and non-ASCII letters are all refused.
  // The last text is one above the largest 64-bit number and must be rejected, not wrapped to 0.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
                           "1.2.3-a..b", "1.2.3+", "1.2.3 ", " 1.2.3", "1.2.-3", "1.2.3-ä", "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
  // The counterpart to the refusals: a lone 0 is a valid prerelease number, hyphens are allowed
  // inside identifiers, and build details may have leading zeros.
  EXPECT_TRUE(parse_version("1.2.3-0.a-b+001.x"));
}

constexpr const char* kHost = "updates.tovel.dev";

TEST(UpdateAddress, OnlyTheSetupFilesOfTheUpdateHostPass) {
  struct Case { const char* url; bool allowed; };
  // The name between prefix and suffix may not contain a slash or a percent sign. An empty query
  // or fragment is refused too, although it would name the same file. Port 443 passes because it
  // is the default for https, while 8443 does not.
  const Case cases[] = {
      {"https://updates.tovel.dev/updates/downloads/Tovel-Setup.run", true},  // prefix and suffix share "-"
      {"https://updates.tovel.dev/updates/downloads/Tovel-1.2.3-Setup.run", true},
      {"https://updates.tovel.dev:443/updates/downloads/Tovel-1.2.3_x-Setup.run", true},
      {"https://updates.tovel.dev/updates/downloads/Tovel-", false},  // the bare prefix
      {"https://updates.tovel.dev/updates/downloads/Tovel-a/b-Setup.run", false},
      {"https://updates.tovel.dev/updates/downloads/Tovel-a%20b-Setup.run", false},
      {"https://updates.tovel.dev/updates/downloads/Tovel-1.2.3-Setup.exe", false},
      {"https://updates.tovel.dev:8443/updates/downloads/Tovel-1.2.3-Setup.run", false},
      {"https://updates.tovel.dev/updates/downloads/Tovel-1.2.3-Setup.run?", false},
      {"https://updates.tovel.dev/updates/downloads/Tovel-1.2.3-Setup.run?a=b", false},
      {"https://updates.tovel.dev/updates/downloads/Tovel-1.2.3-Setup.run#", false},
      {"https://user@updates.tovel.dev/updates/downloads/Tovel-1.2.3-Setup.run", false},
      {"http://updates.tovel.dev/updates/downloads/Tovel-1.2.3-Setup.run", false},
      {"https://evil.example/updates/downloads/Tovel-1.2.3-Setup.run", false},
      {"https://updates.tovel.dev.evil.example/updates/downloads/Tovel-1.2.3-Setup.run", false},
      {"https://updates.tovel.dev/updates/downloads/Tovel-%2e%2e-Setup.run", false},
      {"https://updates.tovel.dev/updates/downloads/Tovel-1.2.3-Setup.run/", false},
      {"https://updates.tovel.dev/updates/downloads/Tovel-\xc3\xa4-Setup.run", false},  // percent-encoded by parsing
      // Judged on the normalised address: these name the same file as the plain form.
      {"https://UPDATES.tovel.dev/updates/downloads/Tovel-1.2.3-Setup.run", true},
      {"https://updates.tovel.dev/updates/x/../downloads/Tovel-1.2.3-Setup.run", true},
      {"https://updates.tovel.dev/Updates/downloads/Tovel-1.2.3-Setup.run", false},
  };
  for (const auto& c : cases) {
    auto url = net::parse_url(c.url);
    // Each address has to parse, so a refusal in the next line comes from the rule itself and not
    // from a broken address.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(update_url_allowed(*url, kHost), c.allowed) << c.url;
  }
}

Json manifest_with_size(const char* size_json) {
  Json manifest = Json::parse(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})");
  if (size_json) manifest["platforms"]["linux-x86_64"]["size"] = Json::parse(size_json);
  return manifest;
}

TEST(UpdateSize, OnlyWholeNumbersFromOneTo512MiB) {
  struct Case { const char* size; std::optional<std::uint64_t> want; };
  // The limit is 512 * 1024 * 1024 = 536870912, which still passes, while one more does not. 1e3
  // and 1000.0 are whole in value but floating-point in JSON, so they are refused. The largest
  // 64-bit number must not turn into a small or negative one.
  const Case cases[] = {
      {"536870912", 536870912}, {"1", 1},        {"250", 250},       {"536870913", std::nullopt},
      {"0", std::nullopt},      {"-5", std::nullopt}, {"12.5", std::nullopt}, {"1e3", std::nullopt},
      {"1000.0", std::nullopt}, {"\"1000\"", std::nullopt}, {"null", std::nullopt}, {"true", std::nullopt},
      {"[1]", std::nullopt},    {"18446744073709551615", std::nullopt}, {nullptr, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expected_update_size(manifest_with_size(c.size)), c.want) << (c.size ? c.size : "(missing)");
  // An entry for another platform, a list in place of the object and a missing member must all
  // give an empty result, not an exception.
  EXPECT_FALSE(expected_update_size(Json::parse(R"({"platforms":{"windows-x86_64":{"size":5}}})")));
  EXPECT_FALSE(expected_update_size(Json::parse(R"({"platforms":[]})")));
  EXPECT_FALSE(expected_update_size(Json::parse(R"({})")));
}

TEST(Manifest, ReadsTheLinuxEntryAndRefusesBrokenOnes) {
  // The two platforms carry different texts, so picking the wrong entry would show up in the
  // comparisons below.
  auto good = Json::parse(R"({"version":"0.5.0","notes":"Neu","platforms":{
      "windows-x86_64":{"url":"w","signature":"ws"},"linux-x86_64":{"url":"l","signature":"ls","size":3}}})");
  auto entry = read_manifest(good, kPlatformKey);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->version, "0.5.0");
  EXPECT_EQ(entry->notes, "Neu");
  EXPECT_EQ(entry->url, "l");
  EXPECT_EQ(entry->signature, "ls");
  // Each text is broken in one way: the wrong outer type, a missing or mistyped member, or no
  // entry for this platform.
  for (const char* broken : {R"([])", R"({"platforms":{"linux-x86_64":{"url":"l","signature":"s"}}})",
                             R"({"version":1,"platforms":{"linux-x86_64":{"url":"l","signature":"s"}}})",
                             R"({"version":"1.0.0","notes":5,"platforms":{"linux-x86_64":{"url":"l","signature":"s"}}})",
                             R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"l","signature":"s"}}})",
                             R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
                             R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"l"}}})"})
    EXPECT_FALSE(read_manifest(Json::parse(broken), kPlatformKey)) << broken;
}

TEST(Manifest, AnswerHoldsFiveTextsInKeyOrder) {
  // Missing notes and a publication date that is not text both become empty texts in the answer,
  // so the webview always receives the same five members. The explicit default port disappears
  // from the address.
  Release release{"0.5.0", std::nullopt, *net::parse_url("https://updates.tovel.dev:443/updates/downloads/Tovel-0.5.0-Setup.run"),
                  "sig", Json::parse(R"({"pub_date":12})")};
  EXPECT_EQ(update_release_answer(release).dump(),
            R"({"downloadUrl":"https://updates.tovel.dev/updates/downloads/Tovel-0.5.0-Setup.run","notes":"",)"
            R"("platform":"linux","publishedAt":"","version":"0.5.0"})");
  release.notes = "Neu";
  release.manifest = Json::parse(R"({"pub_date":"2026-12-01T10:00:00Z"})");
  auto answer = update_release_answer(release);
  EXPECT_EQ(answer["notes"], "Neu");
  EXPECT_EQ(answer["publishedAt"], "2026-12-01T10:00:00Z");
}

TEST(UpdaterSettings, TheBuildsKeyAndEndpointAreUsable) {
  const auto settings = context::build_generated_context().updater;
  EXPECT_TRUE(parse_public_key(settings.pubkey));
  // Stops the test before front() is called, which would be undefined on an empty list.
  ASSERT_EQ(settings.endpoints.size(), 1u);
  auto endpoint = net::parse_url(settings.endpoints.front());
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->scheme, "https");
  EXPECT_EQ(endpoint->path, "/updates/latest.json");
  // Without this setting a correctly signed older setup could be offered under a newer version
  // number.
  EXPECT_TRUE(settings.require_signed_version);
}

// The read-back never takes more than 512 MiB: a sparse file one byte larger is
// refused from its size alone.
TEST(UpdateFile, ReadBackKeepsTheSizeLimit) {
  // mkdtemp writes the chosen name over the X characters, so this must be a modifiable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/tovel-update-read-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  const auto small = dir / "small";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read back.
  std::ofstream(small, std::ios::binary) << "setup bytes";
  auto bytes = read_update_file(small);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, "setup bytes");

  const auto large = dir / "large";
  {
    UniqueFd fd(::open(large.c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_TRUE(fd);
    // ftruncate sets the size to 512 MiB plus one byte without writing data, so the test needs
    // hardly any disk space. The surrounding block closes the descriptor before the file is read.
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(kMaxUpdateSize) + 1), 0);
  }
  auto refused = read_update_file(large);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Update too large");
  EXPECT_FALSE(read_update_file(dir / "missing"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovel::updater

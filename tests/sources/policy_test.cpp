// The provider page and cover policies and the raster check, as tables.
#include <fstream>
#include <utility>

#include <gtest/gtest.h>

#include "app/result.hpp"

#include "net/outside_hosts.hpp"
#include "sources/policy.hpp"

namespace tovel::sources {
namespace {

// The origins are built from the shared host constants, so a changed host needs no edit here. The
// named hosts get https and the bare IPv4 addresses plain http. The scheme matters: the table
// below expects a refusal for kAniworldHost over http and for kSerienstreamIpv4 over https.
const std::string kWorld = "https://" + std::string(net::hosts::kAniworldHost);
const std::string kWatch = "https://" + std::string(net::hosts::kAniwatchHost);
const std::string kSerien = "http://" + std::string(net::hosts::kSerienstreamIpv4);
const std::string kFilmo = "http://" + std::string(net::hosts::kFilmoIpv4);
const std::string kMeta = "https://" + std::string(net::hosts::kMetahubImageHost);

// Each row is asked twice, once as a page and once as a resolve target, because neither answer
// implies the other: "/genre/action" passes only as a page, "/redirect/12345" only for resolving,
// and "/animes" passes both ways.
TEST(SourcePolicy, Table) {
  // One %F0%9F%98%80 is 12 bytes in the URL but a single character once decoded. 170 of them make
  // 2040 bytes; with "q=" and six x the query is 2048 bytes and 176 characters, so the byte limit
  // is reached while the character limit of 512 is far off.
  std::string emoji170;
  for (int i = 0; i < 170; ++i) emoji170 += "%F0%9F%98%80";
  // Rows sit in pairs around a limit, so a changed rule shows up as one flipped row. The search
  // term is counted in decoded characters: 510 x plus two %C3%A4 are 512 characters and pass,
  // though they take 522 bytes. Control characters are refused after decoding too, as in %0A and
  // %C2%85. For "/animes" the query and fragment do not count, so even %00 passes there.
  struct Case {
    std::string url;
    bool page;
    // In this table only kWorld rows expect true here; the page rows of the other hosts are
    // refused for resolving.
    bool resolve;
  } cases[] = {
      {kWorld + "/animes", true, true},
      {kWorld + ":443/animes", true, true},
      {kWorld + ":8443/animes", false, false},
      {"http://" + std::string(net::hosts::kAniworldHost) + "/animes", false, false},
      {"https://user@" + std::string(net::hosts::kAniworldHost) + "/animes", false, false},
      {kWorld + "/animes/", false, false},
      {kWorld + "/genre/action", true, false},
      {kWorld + "/genre/thriller/", true, false},
      {kWorld + "/genre/drama", false, false},
      {kWorld + "/anime/stream/one-piece", true, true},
      {kWorld + "/anime/stream/one-piece/staffel-2/episode-14/", true, true},
      {kWorld + "/anime/stream/naruto/filme/film-3", true, true},
      {kWorld + "/anime/stream/One-Piece", false, false},
      {kWorld + "/anime/stream/x/staffel-1/film-2", true, true},
      {kWorld + "/anime/stream/x/episode-1", false, false},
      {kWorld + "/redirect/12345", false, true},
      {kWorld + "/redirect/12345/", false, true},
      {kWorld + "/redirect/abc", false, false},
      {kWorld + "/animes?anything=%00#frag", true, true},
      {kWatch + "/", true, false},
      {kWatch + "/az-list/", true, false},
      {kWatch + "/az-list", false, false},
      {kWatch + "/one-piece-episode-12-english-subbed", true, false},
      {kWatch + "/one-piece-episode-12-english-dub/", true, false},
      {kWatch + "/one-piece-episode-12-german-sub", false, false},
      {"https://elsewhere.example/animes", false, false},
      {kSerien + "/", true, false},
      {kSerien + "/suche?term=breaking%20bad", true, false},
      {kSerien + "/serie/breaking-bad/staffel-2/episode-3", true, false},
      {kSerien + "/serie/breaking-bad/staffel-0", false, false},
      {kSerien + "/serie/breaking--bad", false, false},
      {kSerien + "/search", false, false},
      {kSerien + "/suche#top", false, false},
      {"https://" + std::string(net::hosts::kSerienstreamIpv4) + "/suche", false, false},
      {kFilmo + "/search?q=matrix", true, false},
      {kFilmo + "/search?term=matrix", true, false},
      {kFilmo + "/search?q=a&term=b", true, false},
      {kFilmo + "/search?q=a&q=b", false, false},
      {kFilmo + "/search?q=a&page=2", false, false},
      {kFilmo + "/search?q=" + std::string(512, 'x'), true, false},
      {kFilmo + "/search?q=" + std::string(513, 'x'), false, false},
      {kFilmo + "/search?q=" + std::string(512 - 2, 'x') + "%C3%A4%C3%A4", true, false},  // 512 characters
      {kFilmo + "/search?q=a%0Ab", false, false},
      {kFilmo + "/search?q=a%C2%85b", false, false},
      {kFilmo + "/search?q=a+b", true, false},
      {kFilmo + "/search?" + std::string(2049, 'q'), false, false},
      // The query's byte limit on its own: 176 characters, 2048 and 2049 bytes.
      {kFilmo + "/search?q=" + emoji170 + "xxxxxx", true, false},
      {kFilmo + "/search?q=" + emoji170 + "xxxxxxx", false, false},
      {kFilmo + "/movies/the-matrix", true, false},
      {kFilmo + "/suche", false, false},
      {kFilmo + ":8080/search", false, false},
  };
  for (const auto& c : cases) {
    // Refused rows must parse as well, so that a false below comes from the policy and not from
    // the parser. ASSERT ends the test here because the next lines dereference the result.
    auto url = net::parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    // The message is cut to 120 characters, since some rows carry queries of more than 2000 bytes.
    EXPECT_EQ(source_url_allowed(*url, false), c.page) << c.url.substr(0, 120);
    EXPECT_EQ(source_url_allowed(*url, true), c.resolve) << c.url.substr(0, 120) << " (resolve)";
  }
}

// The cover loader of the web interface mirrors this policy and reads the same table.
TEST(CoverPolicy, SharedTableWithTheCoverLoader) {
  // The path starts from the source folder macro, joined at compile time, not from the working
  // directory of the test run.
  std::ifstream file(TOVEL_SOURCE_DIR "/tests/sources/cover_address_cases.json");
  ASSERT_TRUE(file) << "tests/sources/cover_address_cases.json";
  const Json table = Json::parse(file);
  // An empty list would let the loop below pass without a single check.
  ASSERT_FALSE(table.at("cases").empty());
  // The short names stand for a whole origin with its scheme, the "host" names for the bare host,
  // so a row can put its own scheme, port or user part around it. The closing brace is part of the
  // name, so "{meta}" does not match inside "{metahost}" and the order of the entries is free.
  const std::pair<std::string, std::string> placeholders[] = {
      {"{meta}", kMeta},
      {"{metahost}", std::string(net::hosts::kMetahubImageHost)},
      {"{filmo}", kFilmo},
      {"{filmohost}", std::string(net::hosts::kFilmoIpv4)},
      {"{serien}", kSerien},
      {"{serienhost}", std::string(net::hosts::kSerienstreamIpv4)},
  };
  for (const auto& row : table.at("cases")) {
    std::string url = row.at("url").get<std::string>();
    // Replaces every occurrence. The search goes on behind the inserted value, so inserted text is
    // not scanned again for the same name.
    for (const auto& [name, value] : placeholders)
      for (auto at = url.find(name); at != std::string::npos; at = url.find(name, at + value.size()))
        url.replace(at, name.size(), value);
    // Going through Json quotes the address and escapes control characters, which keeps the
    // failure message readable.
    EXPECT_EQ(cover_url_allowed(url), row.at("allowed").get<bool>()) << Json(url.substr(0, 120)).dump();
  }
}

// The declared type and the leading bytes must agree. The type is compared without regard to case,
// outer blanks or parameters, yet the alias "image/jpg" is refused, and so is GIF even when both
// sides match.
TEST(CoverPolicy, RasterTypeFollowsTheDeclaredTypeAndTheBytes) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  const std::string jpeg = "\xFF\xD8\xFF\xE0rest";
  // The length is given because the literal holds zero bytes; without it the string would end
  // after "RIFF\x10". The 16 bytes are RIFF, a four-byte size, WEBP and "VP8 ". The row cut to 11
  // bytes loses the P of WEBP and must fail.
  const std::string webp("RIFF\x10\x00\x00\x00WEBPVP8 ", 16);
  const std::string gif = "GIF89a......";
  struct Case {
    std::string type;
    std::string body;
    // nullptr means that the check must answer nothing.
    const char* answer;
  } cases[] = {
      {"image/png", png, "image/png"},
      {" IMAGE/PNG ; charset=binary", png, "image/png"},
      {"image/jpeg", jpeg, "image/jpeg"},
      {"image/webp", webp, "image/webp"},
      {"image/jpg", jpeg, nullptr},
      {"image/jpeg", png, nullptr},
      {"image/png", gif, nullptr},
      {"", png, nullptr},
      {"image/png", png.substr(0, 7), nullptr},
      {"image/jpeg", "\xFF\xD8", nullptr},
      {"image/webp", webp.substr(0, 11), nullptr},
      {"image/gif", gif, nullptr},
  };
  for (const auto& c : cases) {
    auto type = cover_image_type(c.type, c.body);
    if (c.answer) {
      // ASSERT, because the next line dereferences the answer.
      ASSERT_TRUE(type) << c.type;
      EXPECT_EQ(*type, c.answer);
    } else {
      EXPECT_FALSE(type) << c.type;
    }
  }
}

}  // namespace
}  // namespace tovel::sources

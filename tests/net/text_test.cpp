// Character tests and the lossy decoder on UTF-8 text.
#include <gtest/gtest.h>

#include "net/text.hpp"
#include "net/url.hpp"

namespace tovel::net {
namespace {

TEST(Text, ControlCharactersAreJudgedOnCharacters) {
  struct Case {
    std::string text;
    bool control;
  } cases[] = {
      {"", false},          {"plain text", false}, {"tab\there", true},   {std::string("nul\0x", 5), true},
      {"\x1f", true},       {"\x7f", true},        {"\xc2\x80", true},   {"\xc2\x9f", true},
      {"\xc2\xa0", false},  {"\xc2\x85", true},    {"\xe2\x80\xa8", false},
      // Bytes 0x80..0x9F inside other characters are not controls.
      {"\xe2\x82\xac", false}, {"\xf0\x9f\x98\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_control_chars(c.text), c.control) << c.text;
}

TEST(Text, WhiteSpaceProperty) {
  for (std::string text : {" ", "\t", "\n", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x8a",
                           "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"})
    EXPECT_TRUE(has_white_space("a" + text + "b")) << text;
  for (std::string text : {"", "abc", "\xe2\x80\x8b", "\xef\xbb\xbf", "\xc2\xad"}) EXPECT_FALSE(has_white_space(text));
}

TEST(Text, LossyDecodingReplacesEachMaximalSubpart) {
  EXPECT_EQ(lossy_utf8("ok \xc3\xa4"), "ok \xc3\xa4");
  EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
  // A truncated three-byte sequence is one replacement, then the next byte on its own.
  EXPECT_EQ(lossy_utf8("\xe2\x82" "x"), "\xef\xbf\xbd" "x");
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // a surrogate
  EXPECT_EQ(lossy_utf8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");                  // overlong
  EXPECT_FALSE(valid_utf8("\xc0\xaf"));
  EXPECT_TRUE(valid_utf8("\xf4\x8f\xbf\xbf"));
  EXPECT_EQ(scalar_count("a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"), 4u);
}

// Text that arrives in two pieces, cut at every place: checking piece by piece
// agrees with checking the whole, whatever the cut splits.
TEST(Text, PiecewiseCheckAgreesWithTheWhole) {
  const std::string ascii(40, 'a');
  for (std::string text : {ascii + "\xc3\xa4" + ascii, "\xe2\x82\xac\xf0\x9f\x98\x80" + ascii + "\xf4\x8f\xbf\xbf",
                           ascii + "\xe2\x82", ascii + "\xe2\x82x" + ascii, "\xff" + ascii, ascii + "\xff",
                           ascii + "\xed\xa0\x80", std::string("\xf0\x9f\x98"), std::string("nul\0", 4) + ascii}) {
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      auto first = valid_utf8_until(std::string_view(text).substr(0, cut), 0);
      auto whole = first ? valid_utf8_until(text, *first) : first;
      EXPECT_EQ(whole == text.size(), valid_utf8(text)) << text << " cut at " << cut;
      if (first) {
        EXPECT_LE(*first, cut);
      }
    }
  }
}

TEST(Url, PartsOriginAndRefusals) {
  auto url = parse_url("HTTPS://User:Pw@Example.COM:443/a/../b?q#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://User:Pw@example.com/b?q#f");
  EXPECT_EQ(url->origin(), "https://example.com");
  EXPECT_EQ(url->port_or_default(), 443);
  EXPECT_EQ(url->host_kind, HostKind::domain);
  EXPECT_EQ(parse_url("http://0x7f.1:8080/")->host_kind, HostKind::ipv4);
  EXPECT_EQ(parse_url("http://0x7f.1:8080/")->origin(), "http://127.0.0.1:8080");
  EXPECT_EQ(parse_url("http://[::FFFF:127.0.0.1]/")->host, "[::ffff:7f00:1]");
  // Invalid UTF-8 cannot be compared with any reference: refused.
  EXPECT_FALSE(parse_url("http://example.com/\xff"));
  EXPECT_FALSE(parse_url("ftp://example.com/"));
  auto base = parse_url("http://example.com/a/b");
  EXPECT_FALSE(resolve_url(*base, "javascript:alert(1)"));
  EXPECT_EQ(resolve_url(*base, "c?d")->href(), "http://example.com/a/c?d");
}

}  // namespace
}  // namespace tovel::net

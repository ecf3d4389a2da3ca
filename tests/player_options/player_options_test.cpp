// Reading the player options, their limits and the player address rule.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "net/outside_hosts.hpp"
#include "player/options.hpp"

namespace tovel::player {
namespace {

// Checks how player options are taken from JSON into a struct, and which values are then accepted.
// Decoding is tested first, leniently for the accent and the TV flag and strictly for the other
// fields. The limits on session, title and resume position follow, and the address rule comes
// last. The functions under test that can refuse input give back either a value or a German or
// decoder message, so the tables compare exact texts and a reworded message breaks them.
const std::string kSerien(net::hosts::kSerienstreamIpv4);
// Held as std::string so that the address rows can join it to literals with +.
const std::string kFilmo(net::hosts::kFilmoIpv4);

// An accent must match exactly: "Mint" with a capital and " mint" with a leading space both fall
// back to mono, as do numbers, null, booleans and objects. None of them is an error.
TEST(PlayerOptions, AccentAndTvAreReadLeniently) {
  struct Case {
    Json value;
    Accent accent;
  } cases[] = {{"mint", Accent::mint}, {"blue", Accent::blue},  {"violet", Accent::violet}, {"amber", Accent::amber},
               {"mono", Accent::mono}, {"Mint", Accent::mono},  {" mint", Accent::mono},    {3, Accent::mono},
               {nullptr, Accent::mono}, {true, Accent::mono},   {Json::object(), Accent::mono}};
  for (const auto& c : cases) EXPECT_EQ(read_accent(c.value), c.accent) << c.value.dump();

  // Leaves out accent and isTV, so the checks on plain show the defaults: mono and no TV.
  Json base = {{"url", "https://voe.sx/e/1"}, {"sessionId", "s"}, {"resumeAt", 120}, {"title", "T"}};
  auto plain = read_player_options(base);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->accent, Accent::mono);
  EXPECT_FALSE(plain->is_tv);
  EXPECT_EQ(plain->resume_at, 120.0);
  // Only the JSON boolean true switches TV mode on. The string "true" and the number 1 read as
  // false and do not make decoding fail.
  for (Json tv : {Json("true"), Json(1), Json(nullptr), Json(false)}) {
    Json with = base;
    with["isTV"] = tv;
    EXPECT_FALSE(read_player_options(with)->is_tv) << tv.dump();
  }
  base["isTV"] = true;
  base["accent"] = "amber";
  // An unknown member must neither fail the decoding nor turn up in the written JSON below.
  base["extra"] = "ignored";
  auto full = read_player_options(base);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->is_tv);
  EXPECT_EQ(full->accent, Accent::amber);
  // Compares text, so member order counts too. The integer 120 comes back as 120.0 because
  // resume_at is held as a double.
  EXPECT_EQ(player_options_json(*full).dump(),
            R"({"url":"https://voe.sx/e/1","sessionId":"s","resumeAt":120.0,"title":"T","accent":"amber","isTV":true})");
}

TEST(PlayerOptions, DecodingErrors) {
  // The array form is positional: url, session, resume position and title, then optionally accent
  // and TV flag, which gives 4 to 6 elements. In the object form the first absent field is named
  // in that order: with only url and resumeAt given, the message is about sessionId, not title.
  struct Case {
    Json value;
    std::string error;  // empty: decodes
  } cases[] = {
      {Json::array({"u", "s", 1, "t"}), ""},
      {Json::array({"u", "s", 1.5, "t", "mint", true}), ""},
      {Json::array({"u", "s", 1, "t", "mint", true, 7}), "invalid length 7, expected 4 to 6 elements"},
      {Json::array({"u", "s", 1}), "invalid length 3, expected 4 to 6 elements"},
      {Json::array({"u", "s", "120", "t"}), "invalid type: string \"120\", expected f64"},
      {"text", "invalid type: string \"text\", expected struct PlayerOptions"},
      {nullptr, "invalid type: null, expected struct PlayerOptions"},
      {{{"sessionId", "s"}, {"resumeAt", 1}, {"title", "t"}}, "missing field `url`"},
      {{{"url", "u"}, {"resumeAt", 1}}, "missing field `sessionId`"},
      {{{"url", "u"}, {"sessionId", "s"}, {"title", "t"}}, "missing field `resumeAt`"},
      {{{"url", "u"}, {"sessionId", "s"}, {"resumeAt", 1}}, "missing field `title`"},
      {{{"url", 5}, {"sessionId", "s"}, {"resumeAt", 1}, {"title", "t"}}, "invalid type: integer `5`, expected a string"},
      {{{"url", "u"}, {"sessionId", "s"}, {"resumeAt", 1}, {"title", nullptr}}, "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto result = read_player_options(c.value);
    // The streamed error() is evaluated only if the expectation fails, so it is not read from a
    // result that holds a value.
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.value.dump() << ": " << result.error();
    } else {
      // ASSERT rather than EXPECT: it ends the test before error() is read from a result that
      // decoded.
      ASSERT_FALSE(result) << c.value.dump();
      EXPECT_EQ(result.error(), c.error);
    }
  }
  auto four = read_player_options(Json::array({"u", "s", 2, "t"}));
  EXPECT_EQ(four->accent, Accent::mono);
  EXPECT_FALSE(four->is_tv);
}

TEST(PlayerOptions, FieldLimits) {
  // Lengths count bytes: 199 letters plus the two-byte ä make 201 and fail, though that is 200
  // characters. The session needs 1 to 200 bytes, the title may have 0 to 500, and the resume
  // position runs from 0 to 86400 inclusive. Negative zero passes; infinity and NaN do not.
  struct Case {
    std::string session;
    std::string title;
    double resume;
    bool ok;
  } cases[] = {
      {std::string(200, 's'), std::string(500, 't'), 86400, true},
      {"s", "", 0, true},
      {"s", "", -0.0, true},
      {"\xc3\xa4", std::string(250, 'x') + std::string(125, 'y') + std::string(125, 'z'), 1, true},
      {std::string(201, 's'), "", 0, false},
      {"", "", 0, false},
      {std::string(199, 's') + "\xc3\xa4", "", 0, false},  // 201 bytes
      {"s", std::string(501, 't'), 0, false},
      {"s", "", 86400.5, false},
      {"s", "", -1, false},
      {"s", "", std::numeric_limits<double>::infinity(), false},
      {"s", "", std::nan(""), false},
  };
  for (const auto& c : cases) {
    PlayerOptions options{.url = "https://x/", .session_id = c.session, .resume_at = c.resume, .title = c.title};
    auto result = check_player_fields(options);
    // Prints sizes instead of the texts, which can be 500 bytes long.
    EXPECT_EQ(result.has_value(), c.ok) << c.session.size() << " " << c.title.size() << " " << c.resume;
    if (!result) {
      EXPECT_EQ(result.error(), "Ungültige Player-Sitzung.");
    }
  }
}

TEST(PlayerAddress, Rule) {
  const std::string long_ok = "https://voe.sx/" + std::string(kMaxPlayerUrlBytes - 15, 'a');
  ASSERT_EQ(long_ok.size(), kMaxPlayerUrlBytes);
  struct Case {
    std::string address;
    std::string answer;  // the href, or the message
  } cases[] = {
      {long_ok, long_ok},
      {long_ok + "a", "Player-Adresse zu lang."},
      {"https://voe.sx/e/a b", "Player-Adresse zu lang."},
      {"https://voe.sx/e/a\tb", "Player-Adresse zu lang."},
      {"https://voe.sx/e/a\nb", "Player-Adresse zu lang."},
      {"https://voe.sx/e/a\xc2\xa0" "b", "Player-Adresse zu lang."},
      {"https://voe.sx/e/\xe2\x80\xa8", "Player-Adresse zu lang."},
      {"https://voe.sx/e/\xc2\x9f", "Player-Adresse zu lang."},
      {"", "Ungültige Player-Adresse."},
      {"ftp://voe.sx/e/1", "Ungültige Player-Adresse."},
      {"about:blank", "Ungültige Player-Adresse."},
      {"https://user@voe.sx/e/1", "Ungültige Player-Adresse."},
      {"https://:pw@voe.sx/e/1", "Ungültige Player-Adresse."},
      {"https://VOE.sx:443/a/../e/1", "https://voe.sx/e/1"},
      {"https://voe.sx:8443/e/1", "https://voe.sx:8443/e/1"},
      {"http://" + kFilmo + "/movies/the-matrix", "http://" + kFilmo + "/movies/the-matrix"},
      {"http://" + kFilmo + "?q=x", "http://" + kFilmo + "/?q=x"},
      {"http://" + kFilmo, "http://" + kFilmo + "/"},
      {"http://" + kFilmo + ":80/movies/x", "Quellenadresse ist nicht freigegeben."},
      {"http://" + kFilmo + ":8080/movies/x", "Quellenadresse ist nicht freigegeben."},
      {"http://user@" + kFilmo + "/movies/x", "Quellenadresse ist nicht freigegeben."},
      {"http://0x5b.202.233.231/movies/x", "Quellenadresse ist nicht freigegeben."},
      {"http://" + kSerien + "\\serie/x", "Quellenadresse ist nicht freigegeben."},
      {"http://" + kSerien + "/serie/a/../x", "Quellenpfad ist nicht freigegeben."},
      {"http://" + kSerien + "/serie/%7Ex", "http://" + kSerien + "/serie/%7Ex"},
      {"http://" + kSerien + "/serie/a b", "Player-Adresse zu lang."},
      {"http://" + kSerien + "/serie/\xc3\xa4", "Quellenpfad ist nicht freigegeben."},
      {"https://" + kSerien + "/suche", "https://" + kSerien + "/suche"},
      // Another special scheme parses first, so the provider host rule speaks before the scheme rule.
      {"ftp://" + kFilmo + ":21/movies/x", "Quellenadresse ist nicht freigegeben."},
      {"ws://" + kSerien + "/serie/a/../x", "Quellenpfad ist nicht freigegeben."},
      {"wss://" + kFilmo + "/movies/x", "Ungültige Player-Adresse."},
      {"ftp://[::1/movies/x", "Ungültige Player-Adresse."},
  };
  for (const auto& c : cases) {
    auto result = check_player_url(c.address);
    // Folds both outcomes into one string, so a row needs no separate flag for accepted or
    // refused.
    const std::string answer = result ? result->href() : result.error();
    EXPECT_EQ(answer, c.answer) << c.address.substr(0, 100);
  }
}

}  // namespace
}  // namespace tovel::player

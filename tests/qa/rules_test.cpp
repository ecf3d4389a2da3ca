// The harness's pure decisions: the case choice, the status and viewport
// rules, the UI probe's acceptance and the number form of its texts.
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "qa/rules.hpp"

namespace tovel::qa {
namespace {

// Each row sets real environment variables and reads them back through read_test_variable.
// Presence decides, not content: an empty sleep text still selects the sleep case. The offline
// variable wins over the sleep one, and the overlay flag is independent of the sleep choice.
TEST(FixtureVariablesTest, ChoosesOneCaseAndCountsInvalidUtf8AsAbsent) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> set;
    FixtureCase expected;
    bool overlay;
  };
  // Neither byte can occur in UTF-8, so the variable is set in the environment and yet has to
  // count as absent.
  const std::string invalid = "\xff\xfe";
  const Case cases[] = {
      {"nothing set", {}, FixtureCase::navigation, false},
      {"empty sleep text selects", {{"TOVEL_TEST_SLEEP_CASE", ""}}, FixtureCase::sleep, false},
      {"offline looked at first", {{"TOVEL_TEST_DOWNLOAD_CASE", "1"}, {"TOVEL_TEST_SLEEP_CASE", ""}}, FixtureCase::offline, false},
      {"invalid offline value is absent", {{"TOVEL_TEST_DOWNLOAD_CASE", invalid}, {"TOVEL_TEST_SLEEP_CASE", "x"}}, FixtureCase::sleep, false},
      {"invalid sleep value is absent", {{"TOVEL_TEST_SLEEP_CASE", invalid}}, FixtureCase::navigation, false},
      {"overlay input, empty", {{"TOVEL_TEST_OVERLAY_INPUT", ""}}, FixtureCase::navigation, true},
      {"overlay input not UTF-8", {{"TOVEL_TEST_OVERLAY_INPUT", invalid}}, FixtureCase::navigation, false},
      {"reserved names change nothing",
       {{"TOVEL_TEST_HLS_SOURCE_URL", "x"}, {"TOVEL_TEST_SOURCE_SHA256", "x"}, {"TOVEL_TEST_NETWORK_DISABLED_FILE", "x"},
        {"TOVEL_TEST_PROGRESS_CASE", "x"}, {"TOVEL_TEST_PROGRESS_PROBE", "x"}},
       FixtureCase::navigation, false},
  };
  // Has to name every variable the rows use. One left out would leak from its row into the
  // following rows and into later tests.
  const char* names[] = {"TOVEL_TEST_DOWNLOAD_CASE", "TOVEL_TEST_SLEEP_CASE", "TOVEL_TEST_OVERLAY_INPUT",
                         "TOVEL_TEST_HLS_SOURCE_URL", "TOVEL_TEST_SOURCE_SHA256", "TOVEL_TEST_NETWORK_DISABLED_FILE",
                         "TOVEL_TEST_PROGRESS_CASE", "TOVEL_TEST_PROGRESS_PROBE"};
  for (const auto& c : cases) {
    // Cleared before each row, so a row sees only its own settings and nothing inherited from the
    // caller's environment.
    for (const char* name : names) ::unsetenv(name);
    for (const auto& [name, value] : c.set) ::setenv(name.c_str(), value.c_str(), 1);
    const FixtureVariables got = read_fixture_variables(read_test_variable);
    EXPECT_EQ(got.fixture_case, c.expected) << c.name;
    EXPECT_EQ(got.overlay_input, c.overlay) << c.name;
  }
  for (const char* name : names) ::unsetenv(name);
}

// The reader records each name it is asked for. Offline is settled by the first lookup, so the
// list must hold that single name: neither the sleep nor the overlay variable is read.
TEST(FixtureVariablesTest, ReadsOnlyTheVariablesItsCaseNeeds) {
  std::vector<std::string> read;
  // Answers with an empty but present text, which is enough to select the case.
  const VariableReader reader = [&read](const char* name) -> std::optional<std::string> {
    read.emplace_back(name);
    return std::string(name) == "TOVEL_TEST_DOWNLOAD_CASE" ? std::optional<std::string>("") : std::nullopt;
  };
  EXPECT_EQ(read_fixture_variables(reader).fixture_case, FixtureCase::offline);
  EXPECT_EQ(read, std::vector<std::string>{"TOVEL_TEST_DOWNLOAD_CASE"});
}

// The text is the shortest that reads back as the same double. 0.1 + 0.2 is not the double nearest
// to 0.3 and needs 17 digits, 1280.0 loses its fraction, and 1e21 is written with an exponent.
TEST(ShortestNumberTest, WritesRoundTripFormWithoutTrailingZero) {
  const std::pair<double, const char*> cases[] = {
      {123.0, "123"}, {132.9, "132.9"}, {649.85, "649.85"}, {1280.0, "1280"}, {0.1 + 0.2, "0.30000000000000004"},
      {-0.5, "-0.5"}, {1e21, "1e+21"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(shortest_number(value), text) << text;
}

// Builds a status that passes and lets a row change single fields. A null override removes the
// field instead of storing null, which is how the rows express a missing field. status({}) passes
// a null Json without items, so the base comes back unchanged.
Json status(Json fields) {
  // Meets every condition for playing=true and a minimum of 123, so a refused row built on it
  // fails through the field it overrides.
  Json base = {{"type", "progress"}, {"playing", true}, {"position", 130}, {"duration", 650.0}, {"decodedFrames", 18}};
  for (auto& [key, value] : fields.items()) {
    if (value.is_null())
      base.erase(key);
    else
      base[key] = value;
  }
  return base;
}

// Fixes the limits: duration must exceed 600, so 600 fails and 600.5 passes, while position may
// equal the minimum. Decoded frames must be a number above zero, but only when playing is wanted.
// A missing or textual position reads as 0, which passes a minimum of 0 and fails one of 123.
TEST(PlayerStatusTest, AcceptsOnlyProgressThatMatches) {
  struct Case {
    const char* name;
    Json status;
    bool playing;
    double min;
    bool accepted;
  };
  const Case cases[] = {
      {"playing progress", status({}), true, 123.0, true},
      {"float frames", status({{"decodedFrames", 0.5}}), true, 123.0, true},
      {"integer duration", status({{"duration", 650}}), true, 123.0, true},
      {"ready is never accepted", status({{"type", "ready"}}), true, 123.0, false},
      {"sleepTimer is never accepted", status({{"type", "sleepTimer"}}), true, 123.0, false},
      {"no type", status({{"type", nullptr}}), true, 123.0, false},
      {"no frames while playing wanted", status({{"decodedFrames", nullptr}}), true, 123.0, false},
      {"zero frames", status({{"decodedFrames", 0}}), true, 123.0, false},
      {"frames as text", status({{"decodedFrames", "18"}}), true, 123.0, false},
      {"frames not looked at when paused wanted", status({{"decodedFrames", nullptr}, {"playing", false}}), false, 123.0, true},
      {"wrong playing flag", status({{"playing", false}}), true, 123.0, false},
      {"playing as number", status({{"playing", 1}}), true, 123.0, false},
      {"duration exactly 600", status({{"duration", 600}}), true, 123.0, false},
      {"duration just above 600", status({{"duration", 600.5}}), true, 123.0, true},
      {"no duration", status({{"duration", nullptr}}), true, 123.0, false},
      {"position below", status({{"position", 122.9}}), true, 123.0, false},
      {"position exactly the minimum", status({{"position", 123}}), true, 123.0, true},
      {"missing position reads 0", status({{"position", nullptr}}), true, 0.0, true},
      {"missing position below 123", status({{"position", nullptr}}), true, 123.0, false},
      {"position as text reads 0", status({{"position", "130"}}), true, 123.0, false},
      {"the opening status", Json{{"type", "progress"}, {"position", 123.0}, {"duration", 0}, {"playing", false}}, false, 123.0, false},
      {"not an object", Json::array(), false, 0.0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_player_status(c.status, c.playing, c.min), c.accepted) << c.name;
}

// The minimum is written in the short number form: 123.0 appears as 123, and 132.9 keeps its
// fraction.
TEST(PlayerStatusTest, TimeoutText) {
  EXPECT_EQ(status_timeout_text(true, 123.0), "Timed out waiting for playing=true, position>=123");
  EXPECT_EQ(status_timeout_text(false, 132.9), "Timed out waiting for playing=false, position>=132.9");
}

// No value means the sizes agree; otherwise the result is the error text. The text quotes the
// answer as compact JSON with sorted keys, followed by the expected size in short number form.
TEST(ViewportTest, AllowsTwoPixelsAndNamesTheAnswer) {
  EXPECT_FALSE(viewport_mismatch(Json{{"width", 1440}, {"height", 950}}, 1440.0, 950.0));
  // One side is 2 over and the other 2 under, so the tolerance holds in both directions. 1442.01
  // below is just outside it.
  EXPECT_FALSE(viewport_mismatch(Json{{"width", 1442.0}, {"height", 948}}, 1440.0, 950.0)) << "exactly 2.0 passes";
  EXPECT_EQ(viewport_mismatch(Json{{"width", 1442.01}, {"height", 950}}, 1440.0, 950.0),
            "Child does not fill client: {\"height\":950,\"width\":1442.01}, expected 1440x950");
  // A missing width is a mismatch even though the height fits exactly.
  EXPECT_EQ(viewport_mismatch(Json{{"height", 800}}, 1280.0, 800.0),
            "Child does not fill client: {\"height\":800}, expected 1280x800");
  EXPECT_TRUE(viewport_mismatch(Json{{"width", "1280"}, {"height", 800}}, 1280.0, 800.0)) << "a text is no number";
  EXPECT_EQ(viewport_mismatch(Json(nullptr), 640.5, 400.0), "Child does not fill client: null, expected 640.5x400");
}

// Acceptance needs all three together: cards a whole number above zero, native the boolean true,
// and done inside nativeProbe the boolean true. An error reported beside done does not matter,
// because a failed call is also a finished one.
TEST(ProbeAnswerTest, AcceptsOnlyCompleteAnswers) {
  // The arguments are pasted in as raw JSON, so "1" becomes a number and "\"1\"" a text. A null
  // probe leaves the key out: answer("3", "true", nullptr) gives {"cards":3,"native":true}.
  auto answer = [](const char* cards, const char* native, const char* probe) {
    return Json::parse(std::string("{\"cards\":") + cards + ",\"native\":" + native +
                       (probe ? std::string(",\"nativeProbe\":") + probe : std::string()) + "}");
  };
  struct Case {
    const char* name;
    Json answer;
    bool accepted;
  };
  const Case cases[] = {
      {"finished", answer("3", "true", "{\"done\":true,\"sourceHtml\":true}"), true},
      {"failed native call is written", answer("1", "true", "{\"done\":true,\"error\":\"x\"}"), true},
      {"still running", answer("3", "true", "{\"done\":false}"), false},
      {"no probe yet", answer("3", "true", nullptr), false},
      {"done as text", answer("3", "true", "{\"done\":\"true\"}"), false},
      {"no shell interface", answer("3", "false", "{\"done\":true}"), false},
      {"native as number", answer("3", "1", "{\"done\":true}"), false},
      {"no cards", answer("0", "true", "{\"done\":true}"), false},
      {"negative cards", answer("-1", "true", "{\"done\":true}"), false},
      {"fractional cards", answer("1.5", "true", "{\"done\":true}"), false},
      {"cards as text", answer("\"1\"", "true", "{\"done\":true}"), false},
      {"not an object", Json::array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_probe_answer(c.answer), c.accepted) << c.name;
}

}  // namespace
}  // namespace tovel::qa

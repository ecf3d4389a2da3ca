// The gate and the argument decoding of every command, as a page would meet them.
#include <set>
#include <utility>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "support/headless_app.hpp"

namespace tovel {
namespace {

using testing::HeadlessApp;

const std::set<std::string> kSeventeen = {
    "bootstrap",      "update_info",   "download_start", "download_list",   "download_open",  "download_remove",
    "open_player",    "player_command", "player_telemetry", "profile_read", "profile_write",  "fetch_source",
    "fetch_cover",    "check_update",  "download_update", "install_update", "open_anilist_page"};

// The members of this set must run in RunMode::main_thread, and the other eleven of kSeventeen
// must not.
const std::set<std::string> kSynchronous = {"bootstrap",     "update_info",   "download_start",
                                            "download_list", "download_open", "download_remove"};

// Arguments that decode for each command (values the commands may still refuse).
Json valid_args(const CommandSpec& spec) {
  // Starting from an object gives a command without arguments {} rather than null. For
  // download_open the loop yields "x" under both profile and id.
  Json args = Json::object();
  for (const auto& arg : spec.args) {
    switch (arg.kind) {
      case ArgKind::text: args[arg.key] = "x"; break;
      case ArgKind::boolean: args[arg.key] = false; break;
      case ArgKind::value: args[arg.key] = Json::object(); break;
    }
  }
  // The player options are read before the gate, so they must be complete.
  if (spec.name == "open_player")
    args["options"] = {{"url", "https://example.org/"}, {"sessionId", "s"}, {"resumeAt", 0}, {"title", ""}};
  return args;
}

TEST(CommandTable, HoldsTheSeventeenWithTheirRunModes) {
  std::set<std::string> names;
  for (const auto& spec : command_table()) {
    names.insert(std::string(spec.name));
    // Names outside kSeventeen are passed over, so an additional table entry does not fail this
    // test. The loop after it catches a name that has gone missing.
    if (kSeventeen.contains(std::string(spec.name))) {
      // Comparing the two booleans checks both directions: a synchronous command with another mode
      // fails, and so does another command that runs on the main thread.
      EXPECT_EQ(spec.mode == RunMode::main_thread, kSynchronous.contains(std::string(spec.name))) << spec.name;
    }
  }
  for (const auto& name : kSeventeen) EXPECT_TRUE(names.contains(name)) << name;
}

TEST(CommandTable, ArgumentKeysAndKindsOfEachCommand) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, ArgKind>> args;
  };
  const auto T = ArgKind::text, B = ArgKind::boolean, V = ArgKind::value;
  const Case cases[] = {
      {"bootstrap", {}},
      {"update_info", {}},
      {"download_start", {{"request", V}}},
      {"download_list", {{"profile", T}}},
      {"download_open", {{"profile", T}, {"id", T}}},
      {"download_remove", {{"profile", T}, {"id", T}}},
      {"open_player", {{"options", V}}},
      {"player_command", {{"command", V}}},
      {"player_telemetry", {{"event", V}}},
      {"profile_read", {{"profile", T}}},
      {"profile_write", {{"profile", T}, {"data", V}}},
      {"fetch_source", {{"url", T}, {"resolve", B}}},
      {"fetch_cover", {{"url", T}}},
      {"check_update", {}},
      {"download_update", {}},
      {"install_update", {}},
      {"open_anilist_page", {{"url", T}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandSpec* spec = find_command(c.name);
    // The assertion ends the test here, because the loop below dereferences the pointer.
    ASSERT_NE(spec, nullptr);
    // Vectors compare element by element, so the order of the arguments counts as well. If
    // download_open listed id before profile, this would fail although the same keys are there.
    std::vector<std::pair<std::string, ArgKind>> keys;
    for (const auto& arg : spec->args) keys.emplace_back(arg.key, arg.kind);
    EXPECT_EQ(keys, c.args);
  }
}

// The labels are near misses of "main": different case, a trailing space and the empty string show
// that the comparison is exact. The arguments have to decode, because a decoding error is reported
// ahead of the gate and would replace the expected text.
TEST(Dispatcher, GateRefusesEveryLabelButMain) {
  HeadlessApp app;
  for (const auto& spec : command_table()) {
    // Telemetry is the one command meant for player windows, so "player-1" would not be turned
    // away here.
    if (spec.name == "player_telemetry") continue;
    for (const std::string label : {"player-1", "Main", "main ", ""}) {
      SCOPED_TRACE(std::string(spec.name) + " from " + label);
      auto result = app.call(label, std::string(spec.name), valid_args(spec));
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "Nicht freigegeben.");
    }
  }
}

TEST(Dispatcher, MissingOrUndecodableArgumentsAreRefusedBeforeTheGate) {
  HeadlessApp app;
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // A key holding null counts as present but invalid, not as missing. The string "true" is not
  // converted to a boolean, and an array in place of the argument object is treated as having no
  // keys. For open_player the decoding goes one level deeper: with only url given, the message
  // names sessionId as the missing field.
  const Case cases[] = {
      {"download_list", Json::object(), "Befehl „download_list“: Argument „profile“ fehlt."},
      {"download_list", {{"profile", 5}}, "Befehl „download_list“: Argument „profile“ ist ungültig."},
      {"download_list", {{"profile", nullptr}}, "Befehl „download_list“: Argument „profile“ ist ungültig."},
      {"download_open", {{"profile", "guest"}}, "Befehl „download_open“: Argument „id“ fehlt."},
      {"fetch_source", {{"url", "https://x/"}, {"resolve", "true"}}, "Befehl „fetch_source“: Argument „resolve“ ist ungültig."},
      {"fetch_source", {{"url", "https://x/"}}, "Befehl „fetch_source“: Argument „resolve“ fehlt."},
      {"profile_write", {{"profile", "guest"}}, "Befehl „profile_write“: Argument „data“ fehlt."},
      {"open_player", Json::array(), "Befehl „open_player“: Argument „options“ fehlt."},
      {"open_player", {{"options", {{"url", "https://x/"}}}},
       "Befehl „open_player“: Argument „options“ ist ungültig: missing field `sessionId`."},
      {"open_player", {{"options", "https://x/"}},
       "Befehl „open_player“: Argument „options“ ist ungültig: invalid type: string \"https://x/\", expected struct PlayerOptions."},
      {"player_telemetry", Json::object(), "Befehl „player_telemetry“: Argument „event“ fehlt."},
  };
  for (const auto& c : cases) {
    // Both labels must get the same text. For a command such as download_list, "player-1" would
    // also fail the gate, so seeing the argument error instead proves which check comes first.
    for (const std::string label : {"main", "player-1"}) {
      SCOPED_TRACE(c.command + " " + c.args.dump() + " from " + label);
      auto result = app.call(label, c.command, c.args);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  HeadlessApp app;
  // Lookup takes the whole name with its exact case, so neither "BOOTSTRAP" nor the prefix "boot"
  // finds bootstrap. The access rules let main call "listen", but this dispatcher has no such
  // command.
  for (const std::string name : {"Bootstrap", "BOOTSTRAP", "boot", "listen", ""}) {
    auto result = app.call("main", name, Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Unbekannter Befehl.");
  }
}

TEST(Bootstrap, AnswersExactlyBootstrapInfo) {
  HeadlessApp app;
  auto result = app.call("main", "bootstrap", Json::object());
  ASSERT_TRUE(result) << result.error();
  // Comparing the serialized text pins the whole answer: an added, renamed or missing key fails,
  // as does a changed value.
  EXPECT_EQ(result->dump(), R"({"capabilities":{"partyStatus":true},"serverUrl":"","token":""})");
  // Extra keys are not read.
  EXPECT_EQ(app.call("main", "bootstrap", {{"x", 1}})->dump(), result->dump());
}

TEST(UpdateInfo, AnswersVersionAndLinux) {
  HeadlessApp app;
  auto result = app.call("main", "update_info", Json::object());
  ASSERT_TRUE(result) << result.error();
  // The same version text is expected by the script test of tovel-invoke and by the --version
  // tests, so a version change has to reach all of them.
  EXPECT_EQ(result->dump(), R"({"platform":"linux","supported":true,"version":"0.4.19"})");
}

}  // namespace
}  // namespace tovel

// Which label, on which page, may call which command.
#include <string>

#include <gtest/gtest.h>

#include "context/access_rules.hpp"

namespace tovel::context {
namespace {

// A page served under the application's own scheme and host, the place from which main may call
// commands.
constexpr const char* kApp = "tovel://localhost/index.html";

TEST(AccessRules, Table) {
  const auto rules = default_access_rules();
  struct Case {
    const char* command;
    const char* label;
    const char* page;
    bool allowed;
  };
  const Case cases[] = {
      {"bootstrap", "main", kApp, true},
      {"open_player", "main", "tovel://localhost/", true},
      {"listen", "main", kApp, true},
      {"unlisten", "main", kApp, true},
      {"profile_write", "main", "tovel://localhost/assets/x.js", true},
      {"bootstrap", "main", "https://example.com/", false},       // navigated away
      {"bootstrap", "main", "tovel://localhostevil/", false},
      {"bootstrap", "main", "http://localhost/index.html", false},
      {"player_telemetry", "main", kApp, false},
      {"player_telemetry", "player-1", "https://hoster.example/embed/1", true},
      {"player_telemetry", "player-12", "http://hoster.example:8080/e", true},
      {"player_telemetry", "player-1", kApp, false},
      {"player_telemetry", "player-1", "about:blank", false},
      {"player_telemetry", "player-1", "data:text/html,x", false},
      {"player_telemetry", "other", "https://hoster.example/", false},
      {"player_telemetry", "Player-1", "https://hoster.example/", false},
      {"bootstrap", "player-1", "https://hoster.example/", false},
      {"open_player", "player-1", kApp, false},
      {"Bootstrap", "main", kApp, false},
      {"plugin:window|close", "main", kApp, false},
      {"", "main", kApp, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(access_allowed(rules, c.command, c.label, c.page), c.allowed)
        << c.command << " / " << c.label << " / " << c.page;
  }
}

TEST(AccessRules, MainMayCallEverythingButTelemetry) {
  const auto rules = default_access_rules();
  // The loop walks the rules themselves, so a newly added command is checked without touching this
  // test. Another command opened to player windows would fail here until the expectation is
  // changed.
  for (const auto& rule : rules) {
    const bool telemetry = rule.command == "player_telemetry";
    // For bootstrap the two checks expect true from main and false from player-1; for
    // player_telemetry they expect the reverse.
    EXPECT_EQ(access_allowed(rules, rule.command, "main", kApp), !telemetry) << rule.command;
    EXPECT_EQ(access_allowed(rules, rule.command, "player-1", "https://h.example/"), telemetry) << rule.command;
  }
}

}  // namespace
}  // namespace tovel::context

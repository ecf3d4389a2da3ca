// Pure rules of the player: the composed page script, the ad-host list and its
// matchers, the command checks, party titles and the sleep timer's arithmetic.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "adblock/ad_hosts.hpp"
#include "adblock/stored_list.hpp"
#include "net/outside_hosts.hpp"
#include "player/command_rules.hpp"
#include "player/page_script.hpp"
#include "player/sleep_timer.hpp"
#include "shell/request_filter.hpp"

namespace tovel::player {
namespace {

// Binary mode keeps CR LF as stored, which the byte comparisons depend on. A file that cannot be
// opened gives an empty text and no error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// Set by the build, so the tests read the files of the source tree from any working directory.
const std::string kSource = TOVEL_SOURCE_DIR;

// The order is configuration, init, ad hosts, ads, overlay, bridge. Only ads and overlay are
// wrapped as optional parts; init has to come first because it runs ahead of both calls to
// __tovelRunOptional.
TEST(PageScript, ComposesPiecesAsStoredWithTheirSeparators) {
  // The quote in the session and U+2028 in the title test the escaping: the quote gets a
  // backslash, the separator stays as it is.
  PlayerOptions options{"https://Host.example/e/1?a=1", "s\"1", 12.5, "Folge \u2028 1", Accent::mint, true};
  // The ads piece ends in a line comment without a line end. The newline that the composer puts
  // after each wrapped piece keeps the closing brackets out of that comment; the overlay, which
  // has its own CR LF, gets it too.
  const PagePieces pieces{"init();\r\n", "ads();\r\n// end", "overlay();\r\n", "bridge();\r\n"};
  const std::string config =
      R"({"url":"https://Host.example/e/1?a=1","sessionId":"s\"1","resumeAt":12.5,"title":"Folge )"
      "\u2028"
      R"( 1","accent":"mint","isTV":true})";
  const std::string body = "window.__TOVEL_CONFIG__=" + config + ";\n" + "init();\r\n" + "\n" +
                           "window.__TOVEL_AD_HOSTS__=[\"a.example\"];\n" + "\n" +
                           "window.__tovelRunOptional(\"cosmetic\",()=>{\nads();\r\n// end\n});\n" + "\n" +
                           "window.__tovelRunOptional(\"overlay\",()=>{\noverlay();\r\n\n});\n" + "\n" + "bridge();\r\n";
  EXPECT_EQ(compose_player_script(options, pieces, "window.__TOVEL_AD_HOSTS__=[\"a.example\"];\n", false), body);
  // The start-paused form only appends to the same body. The session's quote is escaped here as
  // well, so it cannot end the string early.
  EXPECT_EQ(compose_player_script(options, pieces, "window.__TOVEL_AD_HOSTS__=[\"a.example\"];\n", true),
            body + ";window.postMessage({\"command\":{\"type\":\"pause\"},\"tovelSession\":\"s\\\"1\"},'*');");
}

// Compares what the build carries with the files in the source tree, so a step that changes line
// ends or cuts a piece short shows up here.
TEST(PageScript, CarriesTheStoredPiecesByteForByte) {
  const PagePieces pieces = stored_page_pieces();
  EXPECT_EQ(pieces.optional_init, read_file(kSource + "/web/public/player-optional-init.js"));
  EXPECT_EQ(pieces.ads, read_file(kSource + "/web/public/player-ads.js"));
  EXPECT_EQ(pieces.overlay, read_file(kSource + "/web/player-page/overlay.js"));
  EXPECT_EQ(pieces.bridge, read_file(kSource + "/web/public/player-bridge.js"));
  EXPECT_NE(pieces.optional_init.find("\r\n"), std::string_view::npos) << "CR LF line ends are kept";
}

// One bad line refuses the whole list, while a host that must never be blocked is skipped without
// an error. A list with only such hosts is then refused as empty.
TEST(AdHostList, ParserRulesAndLimits) {
  const std::string label63(63, 'a');
  // Two limits are met exactly: labels of 63 characters, and a host of 3 * 63 + 3 dots + 61 = 253.
  // One more letter in the host, or a label of 64, is refused.
  const std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // In the third text only ads.example is kept of five lines; the other four are local names,
  // addresses or exempt sites. The second shows that blanks around a host, empty lines and
  // comments are skipped and a repeat is merged.
  struct Case {
    std::string text;
    std::variant<std::size_t, std::string> expected;  // hosts kept, or the refusal
  } cases[] = {
      {"# list\r\nads.example\r\ntrack.example\r\n", std::size_t{2}},
      {"  ads.example \t\r\n\r\n\n# c\nads.example\n", std::size_t{1}},
      {"ads.example\nlocalhost.example.localhost\nx.tovel.dev\naniworld.to\n127.0.0.1\n", std::size_t{1}},
      {host253 + "\n", std::size_t{1}},
      {host253 + "b\n", std::string(adblock::kListInvalid)},
      {"Ads.example\n", std::string(adblock::kListInvalid)},
      {"nodot\n", std::string(adblock::kListInvalid)},
      {std::string(64, 'a') + ".example\n", std::string(adblock::kListInvalid)},
      {"-ads.example\n", std::string(adblock::kListInvalid)},
      {"ads-.example\n", std::string(adblock::kListInvalid)},
      {"ads..example\n", std::string(adblock::kListInvalid)},
      {"ads.example.\n", std::string(adblock::kListInvalid)},
      {"ads_x.example\n", std::string(adblock::kListInvalid)},
      {"# only comments\r\n\r\n", std::string(adblock::kListEmpty)},
      {"x.tovel.dev\n", std::string(adblock::kListEmpty)},
      {std::string(adblock::kMaxListBytes + 1, '#'), std::string(adblock::kListTooLarge)},
  };
  for (const auto& c : cases) {
    auto parsed = adblock::parse_ad_hosts(c.text);
    if (std::holds_alternative<std::size_t>(c.expected)) {
      // Must end the test on a refusal, because the size is read through the result in the next
      // step.
      ASSERT_TRUE(parsed) << c.text.substr(0, 80) << parsed.error();
      EXPECT_EQ(parsed->size(), std::get<std::size_t>(c.expected)) << c.text.substr(0, 80);
    } else {
      // Likewise the error may be read only when parsing failed.
      ASSERT_FALSE(parsed) << c.text.substr(0, 80);
      EXPECT_EQ(parsed.error(), std::get<std::string>(c.expected)) << c.text.substr(0, 80);
    }
  }
  // 20000 different hosts fill the limit. The limit counts different hosts and not lines, so a
  // repeat of h0 fits while the new h20000 is refused.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "h" + std::to_string(i) + ".example\n";
  EXPECT_EQ(adblock::parse_ad_hosts(many + "h0.example\n")->size(), 20000u) << "a repeat counts once";
  EXPECT_EQ(adblock::parse_ad_hosts(many + "h20000.example\n").error(), adblock::kTooManyHosts);
}

// Guards the list as data: its bytes, line ends, number of lines, order and content. A new list
// that differs in any of these needs the numbers here changed with it.
TEST(AdHostList, TheShippedListIsWhole) {
  const std::string text = read_file(kSource + "/web/public/adblock-hosts.txt");
  EXPECT_EQ(adblock::stored_ad_list(), text) << "the build carries the served bytes";
  ASSERT_EQ(adblock::ad_host_set().size(), 20000u);
  std::vector<std::string> lines;
  // Each round jumps past the CR LF, so the loop ends exactly at the end of the text. A last line
  // without one stops the test instead of being taken as a host.
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  // Nine comment lines and 20000 hosts.
  ASSERT_EQ(lines.size(), 20009u);
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(lines[i].starts_with("# ")) << lines[i];
  EXPECT_NE(lines[2].find("Upstream version: 202510311321 sha256:"), std::string::npos) << lines[2];
  const std::vector<std::string> hosts(lines.begin() + 9, lines.end());
  // Sorting is checked first because equal hosts are then neighbours, and comparing neighbours is
  // enough to find duplicates.
  EXPECT_TRUE(std::is_sorted(hosts.begin(), hosts.end()));
  EXPECT_EQ(std::adjacent_find(hosts.begin(), hosts.end()), hosts.end()) << "no duplicates";
  for (const auto& host : hosts) {
    // The longest host in the list has at most 22 characters; a longer one in a new list fails
    // here although the parser allows 253.
    EXPECT_LE(host.size(), 22u) << host;
    EXPECT_FALSE(adblock::is_never_blocked_host(host)) << host;
  }
  const std::string& script = adblock::ad_hosts_script();
  EXPECT_TRUE(script.starts_with("window.__TOVEL_AD_HOSTS__=[\"")) << script.substr(0, 40);
  EXPECT_TRUE(script.ends_with("\"];\n"));
  // An empty set still defines the array, so page code can read it without a check.
  EXPECT_EQ(adblock::ad_hosts_line({}), "window.__TOVEL_AD_HOSTS__=[];\n");
}

// A root covers itself and names below it. The counterexamples show that the match needs a dot
// before the root, so xtovel.dev is not covered, and that the root must stand at the end, so
// tovel.dev.evil.example is not either. Loopback is matched as an exact address, not as a range.
TEST(AdHostList, NeverBlockedHosts) {
  EXPECT_EQ(net::hosts::kNeverBlockedRoots.size(), 19u);
  for (std::string_view host : {"127.0.0.1", "::1", "[::1]", "localhost", "a.localhost", "tovel.dev",
                                "account.tovel.dev", "aniworld.to", "www.aniwatchtv.to"})
    EXPECT_TRUE(adblock::is_never_blocked_host(host)) << host;
  for (std::string_view host : {"127.0.0.2", "notlocalhost", "tovel.dev.evil.example", "xtovel.dev", "0.0.0.0"})
    EXPECT_FALSE(adblock::is_never_blocked_host(host)) << host;
}

// The native rule and the page filter are separate code for one decision. Running both over one
// table catches a change made to only one of them.
TEST(AdHostList, BothMatchersAgreeOnTheSharedCases) {
  const Json table = Json::parse(read_file(kSource + "/tests/player/blocked_url_cases.json"));
  adblock::HostSet hosts;
  for (const auto& host : table["hosts"]) hosts.insert(host.get<std::string>());
  // The same hosts go into both matchers; only the exemptions have to be handed to the page
  // filter, since the native rule takes just the hosts and the address.
  shell::RequestFilter filter{{hosts.begin(), hosts.end()},
                              {net::hosts::kNeverBlockedRoots.begin(), net::hosts::kNeverBlockedRoots.end()}};
  // Loopback addresses are not names below a root and are added on their own.
  filter.exempt_hosts.insert(filter.exempt_hosts.end(), {"127.0.0.1", "[::1]"});
  // Done after the last change to the filter, so that the added exemptions are normalised too.
  filter = shell::normalised(std::move(filter));
  for (const auto& c : table["cases"]) {
    const std::string url = c["url"];
    EXPECT_EQ(adblock::is_blocked_url(hosts, url), c["blocked"].get<bool>()) << "native rule: " << url;
    EXPECT_EQ(shell::request_blocked(filter, url), c["blocked"].get<bool>()) << "page filter: " << url;
  }
  // 22 characters of prefix and 16384 letters. Both matchers let an address of this length
  // through, whatever its host.
  const std::string long_url = "http://adhost.example/" + std::string(16384, 'a');
  EXPECT_FALSE(adblock::is_blocked_url(hosts, long_url));
  EXPECT_FALSE(shell::request_blocked(filter, long_url));
  // A raw no-break space in the path is enough for the native rule not to match.
  EXPECT_FALSE(adblock::is_blocked_url(hosts, "http://adhost.example/a\u00a0b"));
}

// Each refusal has its own text, so a case also shows which check answered, not only that one did.
TEST(PlayerCommands, FieldChecks) {
  // Starts from a status that passes, so that one changed field is the only possible reason for a
  // refusal. It gives back text, so party cases go through the parser like the others.
  const auto party = [](Json changes) {
    Json base = {{"type", "partyStatus"}, {"visible", true},  {"connection", "connected"}, {"role", "guest"},
                 {"host", "Mia"},         {"playing", true},  {"activity", "Pause"},       {"at", 1},
                 {"devices", {{"connected", 2}, {"total", 3}}}};
    for (auto& [key, value] : changes.items()) base[key] = value;
    return base.dump();
  };
  // The cases sit on both sides of each limit: 86400 seconds pass and 86400.5 do not, and a
  // request id may have 64 characters but not 65. Minutes and preview seconds must be written as
  // integers, so 5.0 is refused. An intro of 0 to 0 passes, while 90 to 90 is refused. The title
  // of 500 umlauts is 1000 bytes long and passes, so its limit counts characters. A party status
  // with an unknown key is refused.
  struct Case {
    std::string command;  // JSON text: 5.0 stays a fraction
    std::string error;    // empty: accepted
  } cases[] = {
      {R"(5)", kInvalidCommand},
      {R"({"type":7})", kInvalidCommand},
      {R"({"seconds":1})", kInvalidCommand},
      {R"({"type":""})", kUnknownCommand},
      {R"({"type":"Play"})", kUnknownCommand},
      {R"({"type":"play"})", ""},
      {R"({"type":"seek","seconds":86400})", ""},
      {R"({"type":"seek","seconds":86400.5})", "Ungültige Wiedergabeposition."},
      {R"({"type":"seek","seconds":-1})", "Ungültige Wiedergabeposition."},
      {R"({"type":"seek","seconds":"10"})", "Ungültige Wiedergabeposition."},
      {R"({"type":"seek"})", "Ungültige Wiedergabeposition."},
      {R"({"type":"intro","start":0,"end":0})", ""},
      {R"({"type":"intro","start":10,"end":86400,"autoSkip":true})", ""},
      {R"({"type":"intro","start":90,"end":90})", "Ungültiger Introbereich."},
      {R"({"type":"intro","start":10,"end":86401})", "Ungültiger Introbereich."},
      {R"({"type":"intro","start":-1,"end":5})", "Ungültiger Introbereich."},
      {R"({"type":"downloadSource","requestId":")" + std::string(64, 'a') + R"("})", ""},
      {R"({"type":"downloadSource","requestId":")" + std::string(65, 'a') + R"("})", "Ungültige Download-Anfrage."},
      {R"({"type":"downloadSource","requestId":""})", "Ungültige Download-Anfrage."},
      {R"({"type":"downloadSource","requestId":"a.b"})", "Ungültige Download-Anfrage."},
      {R"({"type":"sleepTimer","minutes":5})", ""},
      {R"({"type":"sleepTimer","minutes":-1})", ""},
      {R"({"type":"sleepTimer","minutes":0})", ""},
      {R"({"type":"sleepTimer","minutes":5.0})", "Ungültiger Sleep-Timer."},
      {R"({"type":"sleepTimer","minutes":5e0})", "Ungültiger Sleep-Timer."},
      {R"({"type":"sleepTimer","minutes":181})", "Ungültiger Sleep-Timer."},
      {R"({"type":"sleepTimer","minutes":-2})", "Ungültiger Sleep-Timer."},
      {R"({"type":"nextPreview","title":")" + [] { std::string t; for (int i = 0; i < 500; ++i) t += "\u00e4"; return t; }() +
           R"(","seconds":10,"ready":true,"automatic":false,"visible":true})", ""},
      {R"({"type":"nextPreview","title":")" + std::string(501, 'a') +
           R"(","seconds":10,"ready":true,"automatic":false,"visible":true})", "Ungültiger Folgentitel."},
      {R"({"type":"nextPreview","title":"a\tb","seconds":10,"ready":true,"automatic":false,"visible":true})",
       "Ungültiger Folgentitel."},
      {R"({"type":"nextPreview","title":"a","seconds":10.0,"ready":true,"automatic":false,"visible":true})",
       "Ungültige Vorschauzeit."},
      {R"({"type":"nextPreview","title":"a","seconds":86401,"ready":true,"automatic":false,"visible":true})",
       "Ungültige Vorschauzeit."},
      {R"({"type":"nextPreview","title":"a","seconds":1,"ready":true,"automatic":1,"visible":true})",
       "Ungültiger Vorschauzustand."},
      {party(Json::object()), ""},
      {party({{"extra", 1}}), "Ungültiger Party-Status."},
      {party({{"visible", "yes"}}), "Ungültiger Party-Status."},
      {party({{"connection", "online"}}), "Ungültige Party-Verbindung."},
      {party({{"role", "admin"}}), "Ungültige Party-Rolle."},
      {party({{"playing", 1}}), "Ungültiger Party-Status."},
      {party({{"host", nullptr}}), "Ungültige Party-Beschriftung."},
      {party({{"host", "Mia!"}}), "Ungültige Party-Beschriftung."},
      {party({{"host", std::string(41, 'a')}}), "Ungültige Party-Beschriftung."},
      {party({{"host", "Ä · (ß) … ٣, x-y."}}), ""},
      {party({{"activity", std::string(81, 'a')}}), "Ungültige Party-Beschriftung."},
      {party({{"at", 0}}), "Ungültige Party-Zeit."},
      {party({{"at", 5.5}}), "Ungültige Party-Zeit."},
      {party({{"at", 9007199254740992.0}}), "Ungültige Party-Zeit."},
      {party({{"devices", {{"connected", 3}, {"total", 2}}}}), "Ungültige Party-Geräte."},
      {party({{"devices", {{"connected", 1}, {"total", 13}}}}), "Ungültige Party-Geräte."},
      {party({{"devices", {{"connected", 1}, {"total", 2}, {"x", 0}}}}), "Ungültige Party-Geräte."},
      {party({{"devices", nullptr}, {"at", nullptr}, {"role", nullptr}, {"playing", nullptr}}), ""},
  };
  for (const auto& c : cases) {
    auto checked = check_player_command(Json::parse(c.command));
    if (c.error.empty()) {
      // The error is read only after a failed check, since an accepted result has none.
      EXPECT_TRUE(checked) << c.command << " " << (checked ? "" : checked.error());
    } else {
      ASSERT_FALSE(checked) << c.command;
      EXPECT_EQ(checked.error(), c.error) << c.command;
    }
  }
  // An integral `at` written with a fraction passes and is kept as an integer.
  auto at = check_player_command(Json::parse(party({{"at", 5.0}, {"host", "  Mia "}})));
  ASSERT_TRUE(at);
  // Compared as text, because 5 and 5.0 are equal as JSON numbers and the test would pass without
  // the conversion.
  EXPECT_EQ(at->record["at"].dump(), "5");
  // Blanks around the host are trimmed in the stored record.
  EXPECT_EQ(at->record["host"], "Mia");
}

// The title starts with the episode and adds parts in a fixed order: reconnecting, own role or
// host, activity. Hidden, disconnected and connecting states ignore the other fields.
TEST(PlayerCommands, PartyTitles) {
  // These records skip the command check, so they hold only the fields the title is made from.
  const auto status = [](Json changes) {
    Json base = {{"visible", true}, {"connection", "connected"}, {"role", "guest"}, {"host", ""}, {"activity", ""}};
    for (auto& [key, value] : changes.items()) base[key] = value;
    return base;
  };
  // The last case is a host text that is a message and not a name: it is joined into the sentence
  // without the colon.
  const std::pair<Json, std::string> cases[] = {
      {status({{"visible", false}}), "Folge 3"},
      {status({{"connection", "disconnected"}}), "Folge 3 — Watch-Party getrennt"},
      {status({{"connection", "connecting"}}), "Folge 3 — Watch-Party verbindet …"},
      {status({}), "Folge 3 — Party"},
      {status({{"connection", "reconnecting"}, {"role", "host"}, {"activity", "Pause"}}),
       "Folge 3 — Party · Verbindet neu · Du bist Host · Pause"},
      {status({{"host", "Mia"}}), "Folge 3 — Party · Host: Mia"},
      {status({{"host", "Hat die Party verlassen"}}), "Folge 3 — Party · Host hat die Party verlassen"},
  };
  for (const auto& [record, title] : cases) EXPECT_EQ(party_title("Folge 3", record), title) << record.dump();
}

// Time points are passed in, so no clock is needed.
TEST(SleepTimerRules, MinuteLengthAndRemainingSeconds) {
  // The value counts only when a fixture is set. Then 100 is raised to the lower bound of 250, 250
  // and +1000 are taken as they are, and 90000 ends at the normal 60000. Text that is not a plain
  // number, is negative or overflows also gives 60000.
  struct Case {
    const char* fixture;
    const char* value;
    long long ms;
  } cases[] = {{nullptr, "100", 60000}, {"http://f/", nullptr, 60000}, {"http://f/", "100", 250},
               {"http://f/", "+1000", 1000}, {"http://f/", "90000", 60000}, {"http://f/", "abc", 60000},
               {"http://f/", "", 60000},     {"http://f/", "-5", 60000},    {"http://f/", "1e3", 60000},
               {"http://f/", "99999999999999999999999", 60000}, {"http://f/", "250", 250}};
  for (const auto& c : cases)
    EXPECT_EQ(minute_length(c.fixture, c.value).count(), c.ms) << (c.value ? c.value : "(none)");

  // Any fixed point will do, since only differences are used.
  const SteadyTime now{};
  using namespace std::chrono;
  EXPECT_EQ(remaining_seconds(now + seconds(30), now), 30);
  // Seconds are rounded up: one nanosecond over 30 s gives 31, so zero appears only when the
  // deadline is reached. After it the result stays at zero and does not go negative.
  EXPECT_EQ(remaining_seconds(now + seconds(30) + nanoseconds(1), now), 31);
  EXPECT_EQ(remaining_seconds(now, now), 0);
  EXPECT_EQ(remaining_seconds(now, now + seconds(1)), 0);
  SleepTimer timer;
  // A timer as built is off and reports zero minutes.
  EXPECT_EQ(sleep_report(timer, now).minutes, 0);
  timer.mode = SleepMode::end_of_episode;
  // The end of an episode has no deadline, and -1 marks that there is nothing to count down.
  EXPECT_EQ(sleep_report(timer, now).remaining_seconds, -1);
  timer.mode = SleepMode::minutes;
  timer.armed_minutes = 30;
  timer.deadline = now + minutes(30);
  // 30 * 60 - 1 seconds.
  EXPECT_EQ(sleep_report(timer, now + seconds(1)).remaining_seconds, 1799);
}

}  // namespace
}  // namespace tovel::player

// The shell's pure rules (request filter, asset scheme) and the set-up step,
// the main web view's policies and the main-window events on the headless shell.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/desktop_state.hpp"
#include "app/setup.hpp"
#include "app/window_events.hpp"
#include "shell/answer_json.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/content_rules.hpp"
#include "shell/request_filter.hpp"
#include "support/headless_app.hpp"

namespace tovel {
namespace {

using shell::RequestFilter;

// Only the host of an http or https address counts; port, user name, letter case and a closing dot
// make no difference. A match must start at a label boundary, so cdn.ads.example is blocked and
// notads.example is not. An exempt host wins over the block of its parent and covers its own
// subdomains too.
TEST(RequestFilter, BlocksListedHostsAndTheirSubdomainsOnly) {
  // Three entries become two: lower case and the dropped closing dot make the first and the third
  // equal, and the duplicate goes.
  const RequestFilter filter = shell::normalised({{"Ads.Example", "tracker.net.", "ads.example"}, {"ok.ads.example"}});
  EXPECT_EQ(filter.blocked_hosts, (std::vector<std::string>{"ads.example", "tracker.net"}));
  struct Case {
    const char* url;
    bool blocked;
  } cases[] = {
      {"https://ads.example/x.js", true},
      {"http://ADS.EXAMPLE./x", true},
      {"https://cdn.ads.example:8443/a?b#c", true},
      {"https://user:pw@tracker.net/", true},
      {"https://example/x", false},              // parent domain of a listed host
      {"https://notads.example/x", false},       // a longer name is not a subdomain
      {"https://ok.ads.example/x", false},       // exempt
      {"https://deep.ok.ads.example/x", false},  // exempt subdomain
      {"wss://ads.example/socket", false},       // other schemes are left alone
      {"data:text/plain,ads.example", false},
      {"https://tracker.net.evil.org/", false},
      {"https://[::1]/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::request_blocked(filter, c.url), c.blocked) << c.url;
  // The host is listed, but the address is 20 characters longer than the limit, and beyond the
  // limit the filter lets a request pass.
  const std::string huge = "https://ads.example/" + std::string(shell::kMaxFilteredUrl, 'a');
  EXPECT_FALSE(shell::request_blocked(filter, huge));
}

// The end of the path decides, in any letter case and without the query. So style.CSS?x=1 gets the
// style sheet, while api?f=.css has no such ending and falls to the script.
TEST(RequestFilter, EmptyStandInFollowsTheKindOfResource) {
  EXPECT_EQ(shell::empty_resource_for("https://a.b/style.CSS?x=1"), "tovel://localhost/empty.css");
  EXPECT_EQ(shell::empty_resource_for("https://a.b/ad.js"), "tovel://localhost/empty.js");
  EXPECT_EQ(shell::empty_resource_for("https://a.b/api?f=.css"), "tovel://localhost/empty.js");
}

// Each host yields two rules, one for the host itself and one for its subdomains, so one blocked
// and one exempt host make four. Dots and hyphens are escaped because the filter is a regular
// expression, and the closing [:/] stops a longer host name from matching.
TEST(RequestFilter, ContentBlockerRulesCoverHostSubdomainsAndExemptions) {
  const Json rules = Json::parse(shell::content_blocker_rules(shell::normalised({{"ads.ex-ample.org"}, {"ok.ads.ex-ample.org"}})));
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0]["trigger"]["url-filter"], "^https?://ads\\.ex\\-ample\\.org[:/]");
  EXPECT_EQ(rules[1]["trigger"]["url-filter"], "^https?://[^/]*\\.ads\\.ex\\-ample\\.org[:/]");
  EXPECT_EQ(rules[1]["action"]["type"], "block");
  // Exemptions come last, so they undo the blocks before them.
  EXPECT_EQ(rules[3]["action"]["type"], "ignore-previous-rules");
  EXPECT_EQ(rules[3]["trigger"]["url-filter"], "^https?://[^/]*\\.ok\\.ads\\.ex\\-ample\\.org[:/]");
}

// A small stored interface, compressed as the build does it.
struct FixtureAssets {
  // Owns the compressed bytes that entries points into. The strings must not move once an entry is
  // made, so the vector may not grow past its reserve, and a copy of this struct would still point
  // into the original.
  std::vector<std::string> blobs;
  std::vector<context::AssetEntry> entries;
  FixtureAssets() {
    const std::pair<const char*, std::string> files[] = {
        {"/index.html", "<!doctype html>main"}, {"/app.js", "export {};"}, {"/help/index.html", "help"},
        {"/about.html", "about"}};
    // Room for the files plus the broken blob added last. A reallocation would move the strings
    // and leave the earlier entries pointing at freed memory.
    blobs.reserve(std::size(files) + 1);
    for (const auto& [path, text] : files) {
      std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
      // Goes in as the capacity of the buffer and comes back as the compressed length, to which
      // the buffer is then cut.
      size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      blobs.push_back(out);
      const char* mime = std::string_view(path).ends_with(".js") ? "text/javascript" : "text/html";
      entries.push_back({path, mime, reinterpret_cast<const unsigned char*>(blobs.back().data()), size, text.size()});
    }
    // Bytes that cannot be decompressed under a claimed plain length of 40, for the damaged-file
    // case.
    blobs.push_back("not brotli");
    entries.push_back({"/broken.js", "text/javascript", reinterpret_cast<const unsigned char*>(blobs.back().data()),
                       blobs.back().size(), 40});
  }
};

// The sources are inserted as given, with their quotes. Without a default-src, the policy leaves
// styles, images and connections unrestricted.
TEST(AssetScheme, PolicyRestrictsScriptsObjectsAndBaseOnly) {
  EXPECT_EQ(shell::content_security_policy({"'sha256-a'", "'sha256-b'"}),
            "script-src 'self' 'sha256-a' 'sha256-b'; object-src 'none'; base-uri 'none'");
}

// Lookup tries the path itself, then with ".html", then with "/index.html", and finally the root
// index.html. An unknown path therefore answers 200 with the main page and not 404, which is also
// what /APP.JS gets.
TEST(AssetScheme, ServesStoredFilesWithTheirFallbacks) {
  // Must outlive the table, whose entries point at bytes owned here.
  FixtureAssets assets;
  context::AssetTable table(assets.entries);
  struct Case {
    const char* path;
    const char* body;
    const char* mime;
  } cases[] = {
      {"/app.js", "export {};", "text/javascript"},
      {"/about", "about", "text/html"},          // + ".html"
      {"/help", "help", "text/html"},            // + "/index.html"
      {"/help/", "help", "text/html"},
      {"/", "<!doctype html>main", "text/html"},
      {"/nowhere/x", "<!doctype html>main", "text/html"},  // finally index.html
      {"/APP.JS", "<!doctype html>main", "text/html"},     // lookups are case-sensitive
  };
  for (const auto& c : cases) {
    auto [response, error] = shell::asset_response(table, "CSP", c.path);
    ASSERT_EQ(error, "") << c.path;
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
    EXPECT_EQ(response.mime, c.mime) << c.path;
    EXPECT_EQ(response.headers.front(), (std::pair<std::string, std::string>{"Content-Security-Policy", "CSP"}));
  }
  // A stored file that cannot be unpacked reports an error and does not fall back to the main
  // page.
  EXPECT_EQ(shell::asset_response(table, "CSP", "/broken.js").second, "Gespeicherte Datei beschädigt.");
}

// Neither path is among the fixture's files, so the answers are built in and must come before the
// fallback to index.html. The open origin header is needed because the pages whose requests get
// replaced have other origins.
TEST(AssetScheme, EmptyStandInsAreReadableFromEveryOrigin) {
  FixtureAssets assets;
  context::AssetTable table(assets.entries);
  for (auto [path, mime] : {std::pair{"/empty.js", "text/javascript"}, {"/empty.css", "text/css"}}) {
    auto [response, error] = shell::asset_response(table, "CSP", path);
    EXPECT_EQ(error, "");
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.mime, mime);
    bool cors = false;
    for (const auto& [name, value] : response.headers) cors |= name == "Access-Control-Allow-Origin" && value == "*";
    EXPECT_TRUE(cors) << path;
  }
}

// The answer text must be byte for byte what the library writes: the pages see no difference.
std::string library_dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Compares against the library's compact dump, which keeps non-ASCII text and puts U+FFFD in place
// of broken UTF-8. The broken samples cover cut-off sequences, an encoded surrogate, a code point
// above U+10FFFF, an overlong form and a five-byte form. Expected text comes from the library at
// run time, so the test follows the linked version.
TEST(AnswerJson, WritesTheLibrarysBytes) {
  // Starts at 1; the zero byte has its own sample, built with an explicit length of 10 because a
  // plain literal would end at the zero.
  const std::string all_ascii = [] {
    std::string text;
    for (int c = 1; c < 128; ++c) text += static_cast<char>(c);
    return text;
  }();
  const Json cases[] = {
      nullptr, true, false, 0, -17, 9223372036854775807LL, 18446744073709551615ULL, 0.5, -1e300, 3.0,
      "", "plain", all_ascii, std::string("nul\0inside", 10), "Grüße – 日本 🎬", "\x7f\x1f\x01\\\"/",
      "\xC3", "a\xC3(b", "\xE2\x82", "\xED\xA0\x80 surrogate", "\xF4\x90\x80\x80", "\xC0\xAF", "\xF8\x88\x80\x80\x80",
      "\xFF tail \xE2\x82\xAC", Json::object(), Json::array(), Json::binary({1, 2, 3}),
      {{"html", "<p class=\"x\">Tür\n</p>"}, {"\xFF key", 1}, {"a", {1, 2.25, nullptr, {{"b", Json::array()}}}}},
      Json::array({"x", Json::object(), Json::array({Json::array()})}),
  };
  for (const auto& value : cases) EXPECT_EQ(shell::answer_json(value), library_dump(value)) << library_dump(value);
}

TEST(AnswerJson, LongTextsWithEveryKindOfByteMatchTheLibrary) {
  // Long runs cross the 16-byte steps at every offset; special bytes, sequences
  // and broken sequences land at random places, and cut-off sequences at the end.
  std::mt19937 random(24);
  // Mixes characters that need escaping, whole sequences of two to four bytes, and fragments that
  // are broken on their own but may happen to join up with their neighbours.
  const std::string pieces[] = {"\"", "\\", "\n", "\x01", "\x7f", "ä", "€", "🎬", "\xC3", "\xE2\x82", "\xF0\x9F", "\x80", "\xFF"};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int length = std::uniform_int_distribution<int>(0, 300)(random);
    while (static_cast<int>(text.size()) < length) {
      // One step in four adds a special piece. The others add a run of up to 39 equal letters, so
      // plain stretches of many lengths lie between the special bytes.
      if (random() % 4 == 0) {
        text += pieces[random() % std::size(pieces)];
      } else {
        text.append(random() % 40, static_cast<char>('a' + random() % 26));
      }
    }
    const bool valid = round % 2 == 0;
    // Every second round is cleaned so that the valid path is tested over long texts as well.
    // After this line text holds a quoted JSON string, which the parse below turns back into plain
    // characters.
    if (valid) text = Json(text).dump(-1, ' ', false, Json::error_handler_t::ignore);  // drops the broken bytes
    const Json value = {{"html", valid ? Json::parse(text).get<std::string>() : text}};
    ASSERT_EQ(shell::answer_json(value), library_dump(value)) << round;
  }
  // 1,000,003 is 3 more than a multiple of 16, so the quote and the two-byte character after it
  // fall inside a 16-byte step and not at its start.
  const Json page = {{"html", std::string(1'000'003, 'a') + "\"\xC3\xA4"}};
  EXPECT_EQ(shell::answer_json(page), library_dump(page));
}

TEST(MainWebView, NavigatesOnlyWithinTheAssetOrigin) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"tovel://localhost/index.html", true},
      {"tovel://localhost/", true},
      {"tovel://localhost", true},
      {"tovel://localhost/assets/x.js?y#z", true},
      {"tovel://localhost.evil.org/", false},
      {"tovel://localhost:8080/", false},
      {"tovel://user@localhost/", false},
      {"tovel://other/", false},
      {"https://localhost/index.html", false},  // the host alone is not the origin
      {"http://tovel.localhost/", false},
      {"about:blank", false},
      {"data:text/html,x", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allow_main_navigation(c.url), c.allowed) << c.url;
  // False means refused: a new window is denied even for the app's own address.
  EXPECT_FALSE(deny_new_window("tovel://localhost/index.html"));
}

// The refused samples are a lone lead byte, an overlong form, a surrogate, a code point above
// U+10FFFF, a byte that never occurs in UTF-8 and a cut-off sequence.
TEST(TestVariables, OnlyPresentValidUtf8Counts) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},        {"/tmp/ui.json", true},  {"Übersicht €", true}, {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},   {"\xC0\xAF", false},     {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
      {"a\xFF", false},  {"\xE2\x82", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.text), c.valid) << c.text;
  ::setenv("TOVEL_TEST_SHELL_PROBE", "\xC3(", 1);
  // The lead byte is followed by a plain bracket, so the variable is set but counts as absent. An
  // empty value, by contrast, counts as present.
  EXPECT_FALSE(test_variable("TOVEL_TEST_SHELL_PROBE"));
  ::setenv("TOVEL_TEST_SHELL_PROBE", "", 1);
  EXPECT_EQ(test_variable("TOVEL_TEST_SHELL_PROBE"), std::optional<std::string>(""));
  ::unsetenv("TOVEL_TEST_SHELL_PROBE");
  EXPECT_FALSE(test_variable("TOVEL_TEST_SHELL_PROBE"));
}

// Each test starts with an empty headless shell and calls setup_app itself. Tests that need events
// to reach on_main_window_event through the shell install the handler themselves.
class SetupTest : public ::testing::Test {
 protected:
  testing::HeadlessApp headless;
  shell::HeadlessShell& shell() { return headless.shell(); }
  // Writes only the session into the state and creates no web view. That is enough for the close
  // rule; the resize test has to add a view with the same label. The lock is released on return,
  // before any event handler needs it.
  void open_fake_player(const std::string& label) {
    auto guard = headless.app().state<DesktopState>().player.lock();
    player::PlayerSession session;
    session.label = label;
    **guard = std::move(session);
  }
};

TEST_F(SetupTest, CreatesTheMainWindowAndItsWebView) {
  ASSERT_TRUE(setup_app(headless.app()));
  const auto* window = shell().window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->spec.title, "Tovel");
  EXPECT_EQ(window->spec.inner_size, (shell::Size{1440, 950}));
  EXPECT_EQ(window->spec.min_inner_size, (shell::Size{800, 600}));
  const auto* view = shell().web_view("main");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->window, "main");
  EXPECT_EQ(view->url, "tovel://localhost/index.html");
  EXPECT_EQ(view->position, (shell::Point{0, 0}));
  EXPECT_EQ(view->size, (shell::Size{1440, 950}));
  // Both hooks are checked first, because calling an empty std::function throws.
  ASSERT_TRUE(view->spec.hooks.allow_navigation && view->spec.hooks.allow_new_window);
  EXPECT_FALSE(view->spec.hooks.allow_navigation("https://example.org/"));
  EXPECT_FALSE(view->spec.hooks.allow_new_window("tovel://localhost/index.html"));
  EXPECT_EQ(shell().window_labels(), std::vector<std::string>{"main"});
  // A second set-up fails with the shell's error instead of a second window.
  EXPECT_FALSE(setup_app(headless.app()));
}

TEST_F(SetupTest, FocusMainWindowRestoresAndIsQuietWithoutAWindow) {
  focus_main_window(headless.app());  // no window yet: nothing happens
  ASSERT_TRUE(setup_app(headless.app()));
  focus_main_window(headless.app());
  EXPECT_FALSE(*shell().is_minimised("main"));
}

// With no player open, a resize leaves the main view at its size from set-up, and false for the
// close request means that closing may go on.
TEST_F(SetupTest, MainWindowEventsWithoutAPlayerChangeNothing) {
  ASSERT_TRUE(setup_app(headless.app()));
  shell::WindowEvent resized{shell::WindowEventKind::resized, {1000, 700}};
  EXPECT_FALSE(shell().send_window_event("main", resized));
  EXPECT_EQ(shell().web_view("main")->size, (shell::Size{1440, 950}));
  EXPECT_FALSE(shell().send_window_event("main", {shell::WindowEventKind::close_requested, {}}));
}

// The handler answers true while a session exists, and that holds the window back. request_close
// succeeds either way, so only has_window tells whether the window closed. Once the session is
// gone the same request closes the window together with its web view.
TEST_F(SetupTest, CloseRequestDuringPlaybackKeepsTheWindowThenTheNextCloses) {
  ASSERT_TRUE(setup_app(headless.app()));
  shell().set_window_event_handler([this](std::string_view label, const shell::WindowEvent& event) {
    return on_main_window_event(headless.app(), label, event);
  });
  open_fake_player("player-1");
  ASSERT_TRUE(shell().request_close("main"));
  EXPECT_TRUE(shell().has_window("main"));
  **headless.app().state<DesktopState>().player.lock() = std::nullopt;  // what closing the player leaves
  ASSERT_TRUE(shell().request_close("main"));
  EXPECT_FALSE(shell().has_window("main"));
  EXPECT_FALSE(shell().has_web_view("main"));
}

// Needs a real view, since the handler resizes the one whose label stands in the session.
TEST_F(SetupTest, ResizeKeepsAnOpenPlayerCoveringTheWindow) {
  ASSERT_TRUE(setup_app(headless.app()));
  ASSERT_TRUE(shell().add_web_view("main", {.label = "player-1", .url = "about:blank"}, {0, 0}, {1440, 950}));
  open_fake_player("player-1");
  shell().set_window_event_handler(
      [this](std::string_view label, const shell::WindowEvent& event) {
        return on_main_window_event(headless.app(), label, event);
      });
  // The resize is acted on and still answers false; true is kept for holding back a close.
  EXPECT_FALSE(shell().send_window_event("main", {shell::WindowEventKind::resized, {1000, 700}}));
  EXPECT_EQ(shell().web_view("player-1")->size, (shell::Size{1000, 700}));
  EXPECT_EQ(shell().web_view("player-1")->position, (shell::Point{0, 0}));
  // Events of other windows are not the main window's.
  EXPECT_FALSE(on_main_window_event(headless.app(), "other", {shell::WindowEventKind::close_requested, {}}));
  // Called directly and not through the shell, so nothing closes here. With the same player open,
  // the same event for "other" just above answers false, so the label makes the difference.
  EXPECT_TRUE(on_main_window_event(headless.app(), "main", {shell::WindowEventKind::close_requested, {}}));
}

}  // namespace
}  // namespace tovel

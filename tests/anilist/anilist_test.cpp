// The AniList page policy, the browser start with its time limit, and the
// command against a fake default browser registered for https addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "anilist/browser.hpp"
#include "anilist/page_policy.hpp"
#include "support/headless_app.hpp"

namespace tovel::anilist {
namespace {

using namespace std::chrono_literals;

// The build's hosts: anilist.co, docs.anilist.co and the default account server.
const AniListHosts& kHosts = build_hosts();
// Ends with the question mark, so the cases append only the query.
const std::string kAuthorize = "https://anilist.co/api/v2/oauth/authorize?";
// Objects of one file are initialised from top to bottom, so kHosts must stay above this copy of
// its callback.
const std::string kCallback = kHosts.callback;

std::string percent_encoded(const std::string& text) {
  std::string out;
  for (char c : text) out += c == ':' ? "%3A" : c == '/' ? "%2F" : std::string(1, c);
  return out;
}
// The shortest state the policy accepts; the table below refuses one of 15 characters.
const std::string kState = "abcdefghijklmnop";  // 16

std::string authorize(const std::string& query) { return kAuthorize + query; }
// Four valid parameters with the callback left unencoded. Many cases append one flaw to it, so a
// refusal can be traced to that flaw.
std::string good_query() { return "client_id=12345&response_type=code&redirect_uri=" + kCallback + "&state=" + kState; }

TEST(AniListPagePolicy, AllowsTheFixedPagesAndWellFormedAuthorisations) {
  struct Case { std::string url; bool allowed; const char* what; };
  // Limits come in pairs around the edge: 20 and 21 digits for the client id, 512 and 513
  // characters for the state. The "repeated key in four" row has the right number of pairs but no
  // response_type, so a policy that merely counted pairs would let it through. The rows with
  // escaped bytes cover Unicode blanks and control characters as well as byte sequences that are
  // not valid UTF-8, such as an overlong space and a lone surrogate.
  const std::vector<Case> cases = {
      {"https://anilist.co/settings/developer", true, "developer settings"},
      {"https://docs.anilist.co/guide/auth/", true, "guide"},
      {"https://anilist.co/settings/developer?", false, "developer settings and a lone ?"},
      {"https://anilist.co/settings/developer#", false, "developer settings and a lone #"},
      {"https://anilist.co/settings/developer#x", false, "developer settings with a fragment"},
      {"https://docs.anilist.co/guide/auth", false, "guide without the slash"},
      {authorize(good_query()), true, "authorisation"},
      {authorize("state=" + kState + "&redirect_uri=" + kCallback + "&response_type=code&client_id=1"), true, "any order"},
      {authorize("client_id=1&response_type=code&redirect_uri=" + percent_encoded(kCallback) + "&state=" + kState),
       true, "percent-encoded redirect"},
      {authorize("&client_id=1&&response_type=code&redirect_uri=" + kCallback + "&state=" + kState + "&"), true,
       "empty pieces are no pairs"},
      {authorize(good_query() + "&scope=x"), false, "a fifth parameter"},
      {authorize(good_query() + "&state=" + kState), false, "state twice"},
      {authorize("client_id=1&client_id=2&redirect_uri=" + kCallback + "&state=" + kState), false, "repeated key in four"},
      {authorize("client_id=12345&response_type=token&redirect_uri=" + kCallback + "&state=" + kState), false, "token"},
      {authorize("client_id=123456789012345678901&response_type=code&redirect_uri=" + kCallback + "&state=" + kState), false,
       "21 digits"},
      {authorize("client_id=12345678901234567890&response_type=code&redirect_uri=" + kCallback + "&state=" + kState), true,
       "20 digits"},
      {authorize("client_id=12a&response_type=code&redirect_uri=" + kCallback + "&state=" + kState), false, "letter in id"},
      {authorize("client_id=&response_type=code&redirect_uri=" + kCallback + "&state=" + kState), false, "empty id"},
      {authorize("client_id=1&response_type=code&redirect_uri=" + kCallback + "&state=abcdefghijklmno"), false, "state of 15"},
      {authorize("client_id=1&response_type=code&redirect_uri=" + kCallback + "&state=" + std::string(512, 'a')), true, "state of 512"},
      {authorize("client_id=1&response_type=code&redirect_uri=" + kCallback + "&state=" + std::string(513, 'a')), false, "state of 513"},
      {authorize("client_id=1&response_type=code&redirect_uri=" + kCallback + "&state=abcdefghijklmno%21"), false, "state with !"},
      {authorize("client_id=1&response_type=code&redirect_uri=" + kCallback + "/&state=" + kState), false, "other callback"},
      {authorize("client_id=1&response_type=code&redirect_uri=https://evil.example/integrations/anilist/callback&state=" + kState),
       false, "callback on another host"},
      {authorize(good_query() + "#frag"), false, "fragment"},
      {authorize(good_query() + "#"), false, "empty fragment"},
      {"https://anilist.co:443/api/v2/oauth/authorize?" + good_query(), false, "explicit port"},
      {"https://ANILIST.co/api/v2/oauth/authorize?" + good_query(), false, "other spelling of the host"},
      {"http://anilist.co/api/v2/oauth/authorize?" + good_query(), false, "http"},
      {"https://anilist.co/api/v2/oauth/authorize/?" + good_query(), false, "other path"},
      {" " + authorize(good_query()), false, "leading space"},
      {authorize(good_query()) + " ", false, "trailing space"},
      {authorize(good_query() + "&x\ty=1"), false, "tab"},
      {authorize("client_id=1&response_type=code&redirect_uri=" + kCallback + "&state=" + kState + "\xc2\xa0"), false, "U+00A0"},
      {authorize("client_id=1&response_type=code&redirect_uri=" + kCallback + "&state=" + kState + "\xe3\x80\x80"), false, "U+3000"},
      {authorize("client_id=1&response_type=code&redirect_uri=" + kCallback + "&state=" + kState + "\xc2\x85"), false, "U+0085"},
      {authorize(good_query() + "\xff"), false, "invalid UTF-8"},
      {authorize(good_query() + "\xc0\xa0"), false, "overlong space"},
      {authorize(good_query() + "\xed\xa0\x80"), false, "surrogate"},
      {authorize("client_id=1&response_type=code&redirect_uri=" + kCallback + "&state=" + kState + "\xe2\x80\x89"), false, "U+2009"},
      {"", false, "empty"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rest; `what` names the row in
  // the failure text.
  for (const auto& c : cases) EXPECT_EQ(anilist_page_allowed(c.url, kHosts), c.allowed) << c.what << ": " << c.url;

  // 2,048 bytes pass, 2,049 do not (padded with empty pieces, which are no pairs).
  const std::string base = authorize(good_query());
  // Both addresses differ only in the number of "&", so length alone decides. The subtraction is
  // unsigned and needs `base` to be shorter than the limit.
  EXPECT_TRUE(anilist_page_allowed(base + std::string(2048 - base.size(), '&'), kHosts));
  EXPECT_FALSE(anilist_page_allowed(base + std::string(2049 - base.size(), '&'), kHosts));
}

// The web interface's twin of the rule reads the same table, so the two
// cannot drift apart unnoticed; where they differ, the host is the stricter.
TEST(AniListPagePolicy, SharedTableWithTheWebRule) {
  // The path is built from the source folder given at compile time, so it does not depend on where
  // the test is started.
  std::ifstream file(TOVEL_SOURCE_DIR "/tests/anilist/page_policy_cases.json");
  ASSERT_TRUE(file) << "tests/anilist/page_policy_cases.json";
  const Json table = Json::parse(file);
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& row : table.at("cases")) {
    const auto& url = row.at("url").get_ref<const std::string&>();
    EXPECT_EQ(anilist_page_allowed(url, kHosts), row.at("host").get<bool>()) << row.at("note") << ": " << url;
    // Fails for just one of the four combinations: host true and web false. A row the web accepts
    // and the host refuses is permitted.
    EXPECT_TRUE(row.at("web").get<bool>() || !row.at("host").get<bool>()) << "the host never allows what the web refuses: " << url;
  }
}

// Turns the callback into a value the test can wait for. The future is made from the promise, so
// the promise must be declared first. A second call would make set_value throw, since a promise
// takes one value.
struct Answer {
  std::promise<Result<void>> promise;
  std::future<Result<void>> future = promise.get_future();
  std::function<void(Result<void>)> callback() {
    // Captures `this`, so the Answer must stay alive and in place until the callback has run; each
    // block waits on the future before it ends.
    return [this](Result<void> result) { promise.set_value(std::move(result)); };
  }
};

// The launcher is passed in as a function, so these cases start no browser. The 5 s limit in the
// first three is far longer than their launchers need, which leaves the launcher's own outcome as
// the answer.
TEST(OpenInBrowser, AnswersOnceWithTheLaunchOrTheTimeLimit) {
  Runtime runtime(2, 2);
  {
    Answer answer;
    open_in_browser(runtime, "https://x", [](const std::string&) -> Result<void> { return {}; }, 5s, answer.callback());
    EXPECT_TRUE(answer.future.get());
  }
  {
    Answer answer;
    open_in_browser(runtime, "https://x", [](const std::string&) -> Result<void> { return fail(kBrowserFailed); }, 5s,
                    answer.callback());
    // The launcher's error text arrives unchanged.
    EXPECT_EQ(answer.future.get().error(), kBrowserFailed);
  }
  {
    Answer answer;
    // An exception from the launcher has to become an answer of its own kind; if it were lost, the
    // wait on the future would not end.
    open_in_browser(runtime, "https://x", [](const std::string&) -> Result<void> { throw std::runtime_error("x"); }, 5s,
                    answer.callback());
    EXPECT_EQ(answer.future.get().error(), kBrowserCrashed);
  }
  {
    // A launch that does not come back in time is answered and left alone: it still finishes.
    std::atomic<bool> finished{false};
    Answer answer;
    open_in_browser(runtime, "https://x",
                    [&finished](const std::string&) -> Result<void> {
                      // Sleeps ten times the 30 ms limit, which leaves about 270 ms in which the
                      // time-limit answer can arrive while `finished` is still false.
                      std::this_thread::sleep_for(300ms);
                      finished = true;
                      return {};
                    },
                    30ms, answer.callback());
    EXPECT_EQ(answer.future.get().error(), kBrowserTooSlow);
    EXPECT_FALSE(finished);
    // The launcher still holds a reference to `finished`, so the block must not end before it is
    // done. The wait also makes the last expectation meaningful.
    runtime.wait_idle(5s);
    EXPECT_TRUE(finished);
  }
  runtime.shutdown();
}

// A file that does not exist gives an empty text. The polling below relies on this until the fake
// browser has first written.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// A fake browser as the only https handler GIO can find.
TEST(OpenAniListPage, StartsTheDefaultBrowserWithExactlyTheAllowedAddress) {
  // The process id keeps runs at the same time apart, and removing the folder first clears what an
  // earlier run with the same id may have left.
  const auto root = std::filesystem::temp_directory_path() / ("tovel-anilist-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "data" / "applications");
  std::filesystem::create_directories(root / "config");
  std::filesystem::create_directories(root / "share");
  const auto record = root / "opened.txt";
  const auto script = root / "fake-browser.sh";
  // The script appends one line per argument, so a second launch does not erase the first and an
  // address split into several arguments would show up as extra lines. The temporary stream closes
  // at the end of the statement, so the script is complete before it can be run.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
  // The owner's execute permission is needed, because the desktop entry starts the script
  // directly.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // "%u" stands for a single address, and the MimeType line declares the entry as a handler for
  // https.
  std::ofstream(root / "data" / "applications" / "tovel-fake-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
  // Names the entry as the default for https; the desktop file alone only makes it a candidate.
  std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=tovel-fake-browser.desktop\n";
  // Before GIO reads anything in this process: no installed browser can take over.
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "config-dirs").c_str(), 1);
  ::setenv("XDG_CURRENT_DESKTOP", "", 1);

  // Created after the environment is set, so anything it reads from these folders comes from the
  // test's own.
  testing::HeadlessApp app;
  // One address per kind of refusal: another host, a lone "?", a fifth parameter and a trailing
  // space. They run before the allowed ones, so a launch by mistake would also leave a line in the
  // record.
  const Json refused[] = {"https://evil.example/", "https://anilist.co/settings/developer?",
                          kAuthorize + good_query() + "&scope=x", "https://docs.anilist.co/guide/auth/ "};
  for (const auto& url : refused)
    EXPECT_EQ(app.call("main", "open_anilist_page", Json{{"url", url}}).error(), "AniList-Adresse nicht freigegeben.") << url;
  // The address itself is allowed, so the refusal and its different text can only come from the
  // calling window.
  EXPECT_EQ(app.call("player-1", "open_anilist_page", Json{{"url", "https://docs.anilist.co/guide/auth/"}}).error(),
            "Nicht freigegeben.");

  // The second address contains "?" and "&", which shows that it reaches the browser whole and is
  // not interpreted by a shell.
  const std::string allowed[] = {"https://anilist.co/settings/developer", kAuthorize + good_query()};
  for (const auto& url : allowed) {
    auto result = app.call("main", "open_anilist_page", Json{{"url", url}});
    // Stops here on failure, because the next line reads the value. Success carries JSON null.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json(nullptr));
  }
  // Each launch is its own process, so the two may write in either order.
  const auto opened = [&record] {
    std::vector<std::string> lines;
    std::istringstream text(read_text(record));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    std::ranges::sort(lines);
    return lines;
  };
  std::vector<std::string> want(std::begin(allowed), std::end(allowed));
  std::ranges::sort(want);
  // The command can answer before the script has written, so this polls for up to 500 times 10 ms,
  // about 5 s. It stops at two lines or more, and the comparison after it then catches wrong or
  // surplus lines.
  for (int i = 0; i < 500 && opened().size() < want.size(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(opened(), want) << "exactly the allowed addresses, one each";
  std::filesystem::remove_all(root);
}

// Calls the launcher directly, without the application or the page policy, so the error is the
// launcher's own.
TEST(OpenAniListPage, WithoutAnyHandlerTheBrowserCannotBeOpened) {
  const auto root = std::filesystem::temp_directory_path() / ("tovel-anilist-none-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  // All four variables point to one folder without desktop entries or defaults, replacing the
  // values an earlier test in the same process may have set.
  for (const char* variable : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
    ::setenv(variable, root.c_str(), 1);
  EXPECT_EQ(launch_default_browser("https://anilist.co/settings/developer").error(), kBrowserFailed);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tovel::anilist

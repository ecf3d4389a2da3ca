// The harness over a headless shell with injected pauses: answer delivery, the
// UI probe's loop and file, and the runner's failure path.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "app/desktop_state.hpp"
#include "qa/fixture.hpp"
#include "qa/probes.hpp"
#include "qa/ui_probe.hpp"
#include "support/headless_app.hpp"

namespace tovel::qa {
namespace {

using namespace std::chrono_literals;

// Runs one evaluation wait to its end on a private io_context. The deliver callback runs between
// making the wait and receiving from it, so an answer given there is already in the slot when
// receive_eval starts. With keep set, the caller gets a second reference to the slot that outlives
// the wait.
EvalWaitResult run_wait(std::function<void(EvalSlot&)> deliver, std::shared_ptr<EvalSlot>* keep = nullptr,
                        milliseconds limit = 5000ms) {
  asio::io_context io;
  EvalWaitResult got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        EvalWait wait = co_await make_eval_wait();
        auto slot = std::move(wait.slot);
        deliver(*slot);
        // The copy keeps the slot alive past the reset below. That is the only difference between
        // the closed case and the timed-out case.
        if (keep) *keep = slot;
        // Without this reset the coroutine would hold the slot through its own wait, and a dropped
        // callback would end at the limit instead of as closed.
        slot.reset();
        got = co_await receive_eval(wait, limit);
      },
      asio::detached);
  // Returns once the coroutine has finished, so the locals it captured by reference stay valid and
  // got holds the final result.
  io.run();
  return got;
}

// Both answers are delivered before anyone receives, so the slot itself has to keep the first one:
// "1" followed by "2" must read as "1".
TEST(EvalDeliveryTest, FirstAnswerWinsAndLateOnesAreDropped) {
  auto first = run_wait([](EvalSlot& slot) {
    deliver_eval_result(slot, std::string("1"));
    deliver_eval_result(slot, std::string("2"));
  });
  ASSERT_EQ(first.end, EvalWaitEnd::answered);
  EXPECT_EQ(first.answer, std::string("1"));

  auto error = run_wait([](EvalSlot& slot) { deliver_eval_result(slot, fail("Skriptfehler")); });
  ASSERT_EQ(error.end, EvalWaitEnd::answered);
  EXPECT_EQ(error.answer, fail("Skriptfehler")) << "an evaluation error travels as the answer";

  // The callback dropped without answering: its sender closes the channel.
  EXPECT_EQ(run_wait([](EvalSlot&) {}).end, EvalWaitEnd::closed);

  // Still held by a callback that never answers: the limit ends the wait, and a
  // late answer then finds no receiver.
  std::shared_ptr<EvalSlot> held;
  EXPECT_EQ(run_wait([](EvalSlot&) {}, &held, 1ms).end, EvalWaitEnd::timed_out);
  deliver_eval_result(*held, std::string("late"));
  // An empty sender shows that the slot was used up, although the answer reached nobody.
  EXPECT_FALSE(held->sender);
}

// Reads in binary mode so that comparisons are byte for byte. A missing file also gives an empty
// string, so tests that care about absence ask the file system instead.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Gives each test a headless app, a directory of its own and a pause that costs no time. The
// harness runs its real loops against these, and the tests then judge it by the pause count, the
// evaluations recorded by the views, the exit code and the files left in dir.
class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps parallel runs apart. The remove_all below clears a directory
    // left by an earlier process that had the same id.
    dir = std::filesystem::temp_directory_path() / ("tovel-qa-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    ::unsetenv("TOVEL_TEST_EVENT_LOG");
    std::filesystem::remove_all(dir);
  }
  // With with_view false there is a main window but no web view in it. A failed ASSERT here only
  // leaves this helper, not the test that called it.
  void add_main(bool with_view) {
    ASSERT_TRUE(shell().create_window({"main", "Tovel", {1440, 950}, {800, 600}}));
    if (!with_view) return;
    shell::WebViewSpec main;
    main.label = "main";
    main.url = "tovel://localhost/index.html";
    ASSERT_TRUE(shell().add_web_view("main", std::move(main), {0, 0}, {1440, 950}));
  }
  // Counts the pauses and lets them pass at once.
  Pause counted_pause() {
    // The captured this belongs to the closure and not to the coroutine frame, so both the Pause
    // and the fixture must outlive any pause in progress.
    return [this](milliseconds delay) -> asio::awaitable<void> {
      pauses.fetch_add(1);
      last_pause.store(delay.count());
      co_return;
    };
  }
  // The flag is shared with the callback, so a probe that finishes after the 30 s limit still
  // writes to live memory once this function has returned.
  void run_probe(const std::string& path) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    start_ui_probe(headless.app(), path, counted_pause(), [finished] { finished->store(true); });
    ASSERT_TRUE(shell().run_until([&] { return finished->load(); }, 30s));
    shell().drain();
  }
  shell::HeadlessShell& shell() { return headless.shell(); }

  testing::HeadlessApp headless;
  std::filesystem::path dir;
  // Atomic, so the count can be raised on whichever thread runs the harness while the test reads
  // it here.
  std::atomic<int> pauses{0};
  std::atomic<long> last_pause{0};
};

// The 500 ms pause comes before the look at the file, hence one pause and no evaluation.
TEST_F(HarnessTest, ProbeStopsAtAnExistingFileBeforeEvaluating) {
  add_main(true);
  const auto path = dir / "probe.json";
  std::ofstream(path, std::ios::binary) << "kept as it is";
  run_probe(path);
  EXPECT_EQ(pauses.load(), 1);
  EXPECT_EQ(last_pause.load(), 500);
  EXPECT_TRUE(shell().web_view("main")->evaluations.empty());
  EXPECT_EQ(read_all(path), "kept as it is");
}

// Each attempt pauses first, even with no view to ask, so 90 attempts make 90 pauses. At 500 ms
// each that would be 45 seconds of real time.
TEST_F(HarnessTest, ProbeWithoutMainViewMakesNinetyAttemptsAndEvaluatesNothing) {
  add_main(false);
  run_probe(dir / "probe.json");
  EXPECT_EQ(pauses.load(), 90);
  EXPECT_FALSE(std::filesystem::exists(dir / "probe.json"));
}

TEST_F(HarnessTest, ProbeEvaluatesOncePerAttemptAndWritesNoRefusedAnswer) {
  add_main(true);
  run_probe(dir / "probe.json");
  const auto& evaluations = shell().web_view("main")->evaluations;
  ASSERT_EQ(evaluations.size(), 90u);
  EXPECT_EQ(evaluations.front(), ui_probe_script());
  // The quotes are part of the searched text, so the address has to stand in the script as one
  // complete string literal.
  EXPECT_NE(ui_probe_script().find("\"https://aniwatchtv.to/death-note-episode-1-english-subbed/\""),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "probe.json")) << "the headless view answers null";
}

// The two refused answers come first, while no file exists, so the missing file proves that
// neither was written: one has done false, the other does not parse.
TEST_F(HarnessTest, ProbeResultIsTheRawAnswerWrittenWhole) {
  const auto path = (dir / "probe.json").string();
  write_ui_probe_result(path, R"({"cards":1,"native":true,"nativeProbe":{"done":false}})");
  write_ui_probe_result(path, "not json");
  EXPECT_FALSE(std::filesystem::exists(path));
  // The spaces and the unsorted keys matter here. Parsing and dumping would sort the keys and drop
  // the spaces, so equality proves the raw text was written. The error inside nativeProbe does not
  // prevent the write.
  const std::string first = R"({"native": true, "cards": 12, "title": "Tovel", "nativeProbe": {"done": true, "error": "Netz"}})";
  write_ui_probe_result(path, first);
  EXPECT_EQ(read_all(path), first) << "the text as delivered, not re-serialised";
  // Shorter than the first answer, so any of the old text left behind it would show.
  const std::string shorter = R"({"native":true,"cards":2,"nativeProbe":{"done":true}})";
  write_ui_probe_result(path, shorter);
  EXPECT_EQ(read_all(path), shorter) << "a later answer replaces the file whole";
}

// Expects one JSON value per line. A line that does not parse throws and fails the test, while a
// missing or empty log gives no records.
std::vector<Json> log_records(const std::filesystem::path& path) {
  std::vector<Json> records;
  std::istringstream lines(read_all(path));
  for (std::string line; std::getline(lines, line);) records.push_back(Json::parse(line));
  return records;
}

// The refusal comes before any work: no pause is taken and no player view is added.
TEST_F(HarnessTest, OfflineCaseWritesOnlyTheFailedRecordAndExitsOne) {
  add_main(true);
  const auto log = dir / "events.log";
  ::setenv("TOVEL_TEST_EVENT_LOG", log.c_str(), 1);
  start_native_fixture(headless.app(), "http://127.0.0.1:9/start", {FixtureCase::offline, false}, counted_pause());
  ASSERT_TRUE(shell().run_until([&] { return shell().exit_code().has_value(); }, 30s));
  EXPECT_EQ(shell().exit_code(), 1);
  // Compared as bytes, which also fixes the sorted key order and the newline that ends a record.
  EXPECT_EQ(read_all(log),
            "{\"error\":\"Offline fixture requires explicit private debug mode\",\"passed\":false,\"type\":\"test-result\"}\n");
  EXPECT_EQ(shell().web_view_labels(), std::vector<std::string>{"main"}) << "no player opened";
  EXPECT_EQ(pauses.load(), 0);
}

// The headless player never reports progress, so the case uses up all its polls. Pauses lie only
// between polls, which makes 300 polls and 299 pauses.
TEST_F(HarnessTest, NavigationCaseWithoutProgressFailsAfterItsPolls) {
  add_main(true);
  const auto log = dir / "events.log";
  ::setenv("TOVEL_TEST_EVENT_LOG", log.c_str(), 1);
  start_native_fixture(headless.app(), "http://127.0.0.1:9/start", {FixtureCase::navigation, false}, counted_pause());
  ASSERT_TRUE(shell().run_until([&] { return shell().exit_code().has_value(); }, 30s));
  EXPECT_EQ(shell().exit_code(), 1);
  EXPECT_EQ(pauses.load(), 299) << "300 polls, the first at once";
  const auto records = log_records(log);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().value("type", ""), "test-window-topology");
  EXPECT_EQ(records.back(), (Json{{"type", "test-result"},
                                  {"passed", false},
                                  {"error", "Timed out waiting for playing=true, position>=123"}}));
  int results = 0;
  // Records without a type read as an empty string and count 0, so the sum is the number of final
  // results.
  for (const auto& record : records) results += record.value("type", "") == "test-result";
  EXPECT_EQ(results, 1);
  EXPECT_TRUE(shell().web_view("player-1")) << "the player stays open on failure";
  // add_main opened the window as "Tovel", so the run itself must have changed the title.
  EXPECT_EQ(shell().window("main")->spec.title, kFixtureTitle);
}

TEST_F(HarnessTest, WithoutAnEventLogTheRecordStillReachesTheMainView) {
  add_main(true);
  std::vector<Json> events;
  // Installed before the start so that no event is missed, and filtered by label and name because
  // other events may pass through as well.
  shell().set_event_observer([&events](std::string_view label, std::string_view event, const Json& payload) {
    if (label == "main" && event == "tovel-player-event") events.push_back(payload);
  });
  start_native_fixture(headless.app(), "http://127.0.0.1:9/start", {FixtureCase::offline, false}, counted_pause());
  ASSERT_TRUE(shell().run_until([&] { return shell().exit_code().has_value(); }, 30s));
  // An event still queued when the exit code appeared is delivered before events is compared.
  shell().drain();
  EXPECT_EQ(shell().exit_code(), 1);
  EXPECT_EQ(events, std::vector<Json>{(Json{{"type", "test-result"}, {"passed", false}, {"error", kOfflineRefusal}})});
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no file written";
}

TEST_F(HarnessTest, SleepCaseFailsWhenTheFirstPlayerCannotOpen) {
  // No main window: open_player_window's own text ends the case.
  const auto log = dir / "events.log";
  ::setenv("TOVEL_TEST_EVENT_LOG", log.c_str(), 1);
  start_native_fixture(headless.app(), "http://127.0.0.1:9/start", {FixtureCase::sleep, false}, counted_pause());
  ASSERT_TRUE(shell().run_until([&] { return shell().exit_code().has_value(); }, 30s));
  EXPECT_EQ(shell().exit_code(), 1);
  EXPECT_EQ(log_records(log), std::vector<Json>{(Json{{"type", "test-result"}, {"passed", false}, {"error", "Hauptfenster fehlt."}})});
}

}  // namespace
}  // namespace tovel::qa

namespace tovel::qa {
namespace {

// The session is planted by hand and its label matches the added view. That label is how the
// evaluation gets from the app state to the right web view.
TEST_F(HarnessTest, EvaluationInThePlayerAnswersItsValue) {
  add_main(true);
  shell::WebViewSpec view;
  view.label = "player-7";
  ASSERT_TRUE(shell().add_web_view("main", std::move(view), {0, 0}, {1440, 950}));
  {
    // The lock lives only in this block, so it is free again before the evaluation has to find the
    // player in the same state.
    auto player = headless.app().state<DesktopState>().player.lock();
    player::PlayerSession session;
    session.label = "player-7";
    **player = std::move(session);
  }
  Harness harness{headless.app(), counted_pause()};
  std::optional<Result<Json>> got;
  // The coroutine refers to harness and got on this stack, so the test must wait for got before it
  // leaves the scope.
  asio::co_spawn(headless.app().runtime().task_executor(), [&]() -> asio::awaitable<void> {
    got = co_await eval_in_player(harness, "location.href");
  }, asio::detached);
  ASSERT_TRUE(shell().run_until([&] { return got.has_value(); }, 30s));
  // A null answer is a value and not an error.
  EXPECT_EQ(*got, Json(nullptr));
  EXPECT_EQ(shell().web_view("player-7")->evaluations, std::vector<std::string>{"location.href"});
}

}  // namespace
}  // namespace tovel::qa

namespace tovel::qa {
namespace {

// The address is refused before the topology record that a normal navigation run writes first, so
// the result is the only record. The expected text comes from check_player_url itself and follows
// any change of its wording.
TEST_F(HarnessTest, ARefusedFixtureAddressEndsTheCaseWithTheOpenersText) {
  add_main(true);
  const auto log = dir / "events.log";
  ::setenv("TOVEL_TEST_EVENT_LOG", log.c_str(), 1);
  const std::string address = "javascript:alert(1)";
  start_native_fixture(headless.app(), address, {FixtureCase::navigation, false}, counted_pause());
  ASSERT_TRUE(shell().run_until([&] { return shell().exit_code().has_value(); }, 30s));
  EXPECT_EQ(shell().exit_code(), 1);
  EXPECT_EQ(log_records(log), std::vector<Json>{(Json{{"type", "test-result"},
                                                     {"passed", false},
                                                     {"error", player::check_player_url(address).error()}})});
}

}  // namespace
}  // namespace tovel::qa

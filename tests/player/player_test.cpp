// The player's commands over the real dispatcher and a headless shell, with an
// injected clock: labels, closing, the watchdog, racing closes, the telemetry
// election and limits, and the sleep timer's firing and expiry.
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "app/desktop_state.hpp"
#include "app/dispatcher.hpp"
#include "app/window_events.hpp"
#include "player/lifecycle.hpp"
#include "player/sleep_timer.hpp"
#include "support/headless_app.hpp"

namespace tovel::player {
namespace {

using namespace std::chrono_literals;

// Time moves only when a test says so; timers run on the calling thread.
class FakeClock : public PlayerClock {
 public:
  // The lock lets a thread other than the test's read the time while advance moves it, which is
  // also why the mutex is mutable.
  SteadyTime now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // The due time is fixed here from the fake time, not when the work runs. The runtime is left
  // unused: the callback waits in timers_ until advance reaches its due time, so a test that never
  // advances never runs it.
  void after(Runtime&, std::chrono::milliseconds delay, std::move_only_function<void()> work) override {
    std::lock_guard lock(mutex_);
    timers_.push_back({now_ + delay, std::move(work)});
  }
  // Due callbacks are moved out under the lock and run after it is released, because one that
  // calls now or after would take the same non-recursive mutex again. A callback scheduled by a
  // running one waits for the next advance, even with no delay. Callbacks of one advance run in
  // the order they were scheduled, not by due time.
  void advance(std::chrono::milliseconds by) {
    std::vector<std::move_only_function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      for (auto it = timers_.begin(); it != timers_.end();) {
        // A timer is due at its exact time: one set for 15 s runs when steps of 14 s and 1 s have
        // passed.
        if (it->first <= now_) {
          due.push_back(std::move(it->second));
          // Erasing gives the following element, so only the branch that keeps a timer steps on.
          it = timers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& work : due) work();
  }

 private:
  mutable std::mutex mutex_;
  // An hour past the epoch, so that a reading differs from a default-built time point.
  SteadyTime now_{std::chrono::hours(1)};
  std::deque<std::pair<SteadyTime, std::move_only_function<void()>>> timers_;
};

// Commands enter through headless.call under a caller's label, and what the player sends to the
// main view gathers in events. Tests move the clock, let queued work finish and then look at the
// events, the shell's record of windows and views, or the state under its locks.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<FakeClock>();
    // Has to be in place before the first command, so that the timers of an opening land in the
    // fake clock and not in a real one.
    desk().clock = clock;
    ASSERT_TRUE(shell().create_window({"main", "Tovel", {1440, 950}, {800, 600}}));
    shell::WebViewSpec main;
    main.label = "main";
    main.url = "tovel://localhost/index.html";
    ASSERT_TRUE(shell().add_web_view("main", std::move(main), {0, 0}, {1440, 950}));
    // The real handler of the main window is wired in, so that a close request sent by a test
    // takes the same path as in the app.
    shell().set_window_event_handler([this](std::string_view label, const shell::WindowEvent& event) {
      return on_main_window_event(headless.app(), label, event);
    });
    // Events for other labels or under other names are dropped here, so a test may count entries
    // without filtering again.
    shell().set_event_observer([this](std::string_view label, std::string_view event, const Json& payload) {
      if (label == "main" && event == kPlayerEvent) events.push_back(payload);
    });
  }

  DesktopState& desk() { return headless.app().state<DesktopState>(); }
  shell::HeadlessShell& shell() { return headless.shell(); }

  // The capital H is on purpose: the opening test tells the address as written from the normalised
  // one by it. The resume position of 30 comes back as the position of events sent before any
  // telemetry.
  static Json options(const std::string& session = "s-1", double resume = 30) {
    return {{"url", "https://Hoster.example/e/1"}, {"sessionId", session}, {"resumeAt", resume}, {"title", "Folge 1"}};
  }
  CommandResult open(const std::string& session = "s-1") {
    return headless.call("main", "open_player", {{"options", options(session)}});
  }
  CommandResult command(Json value) { return headless.call("main", "player_command", {{"command", std::move(value)}}); }
  CommandResult report(const std::string& label, Json event) {
    return headless.call(label, "player_telemetry", {{"event", std::move(event)}});
  }
  // The given fields overwrite the defaults, so a test can put in a wrong type or a value out of
  // range. An accepted event without changes stands for position 10 of 1400 seconds, playing.
  static Json status(const std::string& type, Json fields = Json::object(), const std::string& session = "s-1") {
    Json event = {{"sessionId", session}, {"type", type}, {"position", 10}, {"duration", 1400}, {"playing", true}};
    for (auto& [key, value] : fields.items()) event[key] = value;
    return event;
  }
  // Drains the main thread first, since events may still be queued there. The result is a copy and
  // stays valid after events.clear(), which tests call to count one step alone.
  std::vector<Json> of_type(const std::string& type) {
    shell().drain();
    std::vector<Json> out;
    for (const auto& event : events)
      if (event.value("type", "") == type) out.push_back(event);
    return out;
  }
  // The view must be open, and the reference must not be kept beyond its closing.
  const std::vector<std::string>& evaluations(const std::string& label) {
    shell().drain();
    return shell().web_view(label)->evaluations;
  }
  // Waits up to five seconds for background work to end, then drains once more for what the last
  // of it posted to the main thread.
  void settle() { shell().run_until([&] { return headless.runtime().in_flight() == 0; }, 5s), shell().drain(); }

  testing::HeadlessApp headless;
  std::shared_ptr<FakeClock> clock;
  std::vector<Json> events;
};

// Three refusals follow one opening: a caller that is not main, an address with another scheme and
// an invalid session. Then a second opening replaces the first player.
TEST_F(PlayerTest, OpensLabelledPlayersAndRefusedCallsChangeNothing) {
  ASSERT_TRUE(open());
  const auto* view = shell().web_view("player-1");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->url, "https://hoster.example/e/1") << "the normalised address";
  EXPECT_TRUE(view->spec.autoplay);
  EXPECT_TRUE(view->spec.remote_page);
  // The page configuration carries the address as the caller wrote it, while the view navigates to
  // the lowercased host.
  EXPECT_NE(view->spec.init_scripts.at(0).find("\"url\":\"https://Hoster.example/e/1\""), std::string::npos);
  ASSERT_TRUE(view->filter);
  EXPECT_EQ(view->filter->blocked_hosts.size(), 20000u);
  EXPECT_FALSE(shell().web_view("main")->visible);
  EXPECT_EQ(shell().window("main")->spec.title, "Folge 1");

  // The options are valid, so the caller's label alone is the reason for the refusal.
  EXPECT_EQ(headless.call("player-1", "open_player", {{"options", options()}}).error(), "Nicht freigegeben.");
  Json bad_url = options();
  bad_url["url"] = "ftp://x.example/";
  EXPECT_EQ(headless.call("main", "open_player", {{"options", bad_url}}).error(), "Ungültige Player-Adresse.");
  Json bad_session = options("");
  EXPECT_EQ(headless.call("main", "open_player", {{"options", bad_session}}).error(), "Ungültige Player-Sitzung.");
  EXPECT_TRUE(shell().has_web_view("player-1")) << "refused calls leave the open player";

  // Opening over an open player closes the old session first and reports it. The three refused
  // calls used up no number, so the next label is player-2.
  ASSERT_TRUE(open("s-2"));
  EXPECT_FALSE(shell().has_web_view("player-1"));
  EXPECT_TRUE(shell().has_web_view("player-2")) << "the counter moved once per opening";
  const auto closed = of_type("closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["sessionId"], "s-1");
}

// The argument error is answered ahead of the check of the caller: player-1 gets the same text as
// main and not the refusal for its label.
TEST_F(PlayerTest, DuplicateOptionKeysGetTheArgumentErrorFromAnyLabel) {
  for (const std::string label : {"main", "player-1"}) {
    std::optional<CommandResult> answer;
    // Built by hand so that an argument error can travel beside options that are valid in
    // themselves.
    shell::CommandCall call{"open_player", {{"options", options()}}, label,
                            [&](CommandResult result) { answer = std::move(result); },
                            {{"options", "doppelter Schlüssel „url“"}}};
    ASSERT_TRUE(dispatch_command(headless.app(), std::move(call)));
    // The answer is there as soon as dispatching returns; nothing is drained in between.
    ASSERT_TRUE(answer) << label;
    EXPECT_EQ(answer->error(), "Befehl „open_player“: Argument „options“ ist ungültig: doppelter Schlüssel „url“.");
  }
  EXPECT_FALSE(shell().has_web_view("player-1"));
}

// Both closes succeed, but only the first finds a session to end. It brings back title, visibility
// and the fullscreen state from before the opening.
TEST_F(PlayerTest, ClosingTwiceRestoresOnceAndReportsOnce) {
  // Sets the state that the close must restore after the player has gone fullscreen.
  ASSERT_TRUE(shell().set_fullscreen("main", false));
  ASSERT_TRUE(open());
  ASSERT_TRUE(command({{"type", "fullscreen"}}));
  EXPECT_TRUE(shell().window("main")->fullscreen);
  ASSERT_TRUE(command({{"type", "close"}, {"message", 42}}));
  ASSERT_TRUE(command({{"type", "close"}}));
  const auto closed = of_type("closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_FALSE(closed[0].contains("message")) << "a message that is not text is not passed";
  // No telemetry arrived, so the last known position is still the resume position.
  EXPECT_EQ(closed[0]["position"], 30);
  EXPECT_FALSE(shell().window("main")->fullscreen);
  EXPECT_EQ(shell().window("main")->spec.title, "Tovel");
  EXPECT_TRUE(shell().web_view("main")->visible);
  EXPECT_FALSE(shell().has_web_view("player-1"));
}

// The handler answers true while a player is open and starts closing it; the same request answers
// false once the player is gone.
TEST_F(PlayerTest, MainWindowCloseRequestClosesThePlayerFirst) {
  ASSERT_TRUE(open());
  EXPECT_TRUE(shell().send_window_event("main", {shell::WindowEventKind::close_requested, {}}));
  settle();
  ASSERT_EQ(of_type("closed").size(), 1u);
  EXPECT_EQ(of_type("closed")[0]["message"], "window-close");
  EXPECT_FALSE(shell().send_window_event("main", {shell::WindowEventKind::close_requested, {}}));
}

// The watchdog is due 15 s after the opening: silent at 14 s, reporting at 15 s, and not again
// after a further 60 s.
TEST_F(PlayerTest, WatchdogReportsOnceAndNotAfterAMediaEvent) {
  ASSERT_TRUE(open());
  clock->advance(14s);
  settle();
  EXPECT_TRUE(of_type("error").empty());
  clock->advance(1s);
  settle();
  auto errors = of_type("error");
  ASSERT_EQ(errors.size(), 1u);
  // Without a media event the position falls back to the resume position and the duration to zero.
  // JSON numbers compare by value, so 30 and 30.0 are equal here.
  EXPECT_EQ(errors[0], (Json{{"sessionId", "s-1"}, {"type", "error"}, {"position", 30.0}, {"duration", 0},
                             {"playing", false}, {"message", "Kein Video erkannt. Nächste Quelle wird geprüft."}}));
  clock->advance(60s);
  settle();
  EXPECT_EQ(of_type("error").size(), 1u);

  ASSERT_TRUE(open("s-2"));
  ASSERT_TRUE(report("player-2", status("progress", {}, "s-2")));
  // Goes past the second player's 15 s. The events are not cleared, so the count of one is still
  // the first player's error.
  clock->advance(20s);
  settle();
  EXPECT_EQ(of_type("error").size(), 1u) << "an accepted media event silences the watchdog";
}

TEST_F(PlayerTest, ACloseRacingAnOpeningLeavesNoViewWithoutASession) {
  // The opening's filter step waits for the main thread; the close takes the
  // record before the navigation turn runs.
  std::optional<Result<void>> opened;
  // Called directly and not through the command, so that the test holds the completion and can
  // slip the close in before it.
  open_player_window(headless.app(), *read_player_options(options()), [&](Result<void> r) { opened = r; });
  // Stops as soon as the view exists, which is before the opening has answered.
  ASSERT_TRUE(shell().run_until([&] { return shell().has_web_view("player-1"); }, 5s));
  std::optional<Result<void>> closed;
  close_player_session(headless.app(), std::nullopt, true, [&](Result<void> r) { closed = r; });
  ASSERT_TRUE(shell().run_until([&] { return opened && closed; }, 5s));
  // The opening answers success although the close won; what counts is that neither view nor
  // session is left and main is visible again.
  EXPECT_TRUE(*opened);
  EXPECT_TRUE(*closed);
  settle();
  EXPECT_FALSE(shell().has_web_view("player-1"));
  EXPECT_TRUE(shell().web_view("main")->visible);
  EXPECT_FALSE(**desk().player.lock());
}

// Limits come first, then the election of one media element among several, then download events
// and the navigation lock. The parts share one session, so their order matters: later steps rely
// on C being elected.
TEST_F(PlayerTest, TelemetryElectionAndLimits) {
  ASSERT_TRUE(open());
  Json padded = status("progress", {{"pad", ""}});
  // Each x adds one byte to the dump, since it needs no escape. With N bytes for the event with an
  // empty pad, 8192 - N letters give exactly the limit, and the one added below gives 8193.
  padded["pad"] = std::string(8192 - padded.dump().size(), 'x');
  ASSERT_EQ(padded.dump().size(), 8192u);
  EXPECT_TRUE(report("player-1", padded));
  padded["pad"] = padded["pad"].get<std::string>() + "x";
  EXPECT_EQ(report("player-1", padded).error(), "Telemetrie zu groß.");
  // A label without the current player and an event that is not an object get the same answer,
  // ahead of the checks on type and fields.
  EXPECT_EQ(report("player-2", status("progress")).error(), "Veraltete Player-Sitzung.");
  EXPECT_EQ(report("player-1", Json::array()).error(), "Veraltete Player-Sitzung.");
  EXPECT_EQ(report("player-1", status("progress", {{"type", 3}})).error(), "Ungültige Telemetrie.");
  EXPECT_EQ(report("player-1", status("paused")).error(), "Unbekannte Telemetrie.");
  EXPECT_EQ(report("player-1", status("progress", {{"position", -1}})).error(), "Ungültige Zeitangabe.");
  EXPECT_EQ(report("player-1", status("progress", {{"duration", 86400.5}})).error(), "Ungültige Zeitangabe.");
  EXPECT_EQ(report("player-1", status("progress", {{"mediaScore", -0.5}})).error(), "Ungültiges Videoformat.");
  EXPECT_EQ(report("player-1", status("control")).error(), "Unbekannte Player-Aktion.");
  // An error event passes with the kind of negative position that a progress event is refused for.
  EXPECT_TRUE(report("player-1", status("error", {{"position", -5}, {"message", "explicit-play"}})));
  // Nesting deep inside the byte limit is refused or passed, never a crash.
  std::string deep(4000, '[');
  // The brackets take 8000 bytes, which leaves room for the event's own fields under the limit of
  // 8192.
  deep += std::string(4000, ']');
  Json nested = status("progress", {{"x", Json::parse(deep)}});
  EXPECT_TRUE(report("player-1", nested));

  // Each step starts from the election the one before left. A progress event does not displace A,
  // even with 20 against 10, and neither does a ready event with 5. A selected one wins despite
  // its lower score and sets the mark to 5, so C's ready event with an equal 5 takes over. The
  // elected C is then forwarded even with score 1.
  struct Step {
    Json event;
    bool forwarded;
    std::string elected;
  } steps[] = {
      {status("progress", {{"mediaId", "A"}, {"mediaScore", 10}}), true, "A"},
      {status("progress", {{"mediaId", "B"}, {"mediaScore", 20}}), false, "A"},
      {status("ready", {{"mediaId", "B"}, {"mediaScore", 5}}), false, "A"},
      {status("ready", {{"mediaId", "B"}, {"mediaScore", 5}, {"selected", true}}), true, "B"},
      {status("ready", {{"mediaId", "C"}, {"mediaScore", 5}}), true, "C"},
      {status("progress", {{"mediaId", "C"}, {"mediaScore", 1}}), true, "C"},
  };
  for (const auto& step : steps) {
    // Without this the count would include events of earlier steps.
    events.clear();
    ASSERT_TRUE(report("player-1", step.event)) << step.event.dump();
    EXPECT_EQ(!of_type(step.event["type"]).empty(), step.forwarded) << step.event.dump();
    EXPECT_EQ((**desk().player.lock())->media_id, step.elected) << step.event.dump();
  }
  events.clear();
  ASSERT_TRUE(report("player-1", status("ready", {{"mediaId", "C"}, {"position", 0}, {"mediaScore", 1}})));
  EXPECT_EQ(of_type("ready").at(0)["position"], 0);
  // The 10 is left from the last progress event; the position 0 of a page that is still loading
  // goes to main but is not stored.
  EXPECT_EQ((**desk().player.lock())->last_status["position"], 10) << "ready keeps the resumed position";

  // Forwarding needs the selected flag, the elected id C and a request id within its limit, which
  // 65 characters exceed. The other reports still answer success and are dropped without an event.
  for (const auto& [fields, forwarded] : std::vector<std::pair<Json, bool>>{
           {{{"selected", true}, {"mediaId", "C"}, {"requestId", "r"}, {"source", {{"url", "http://x/"}}}}, true},
           {{{"selected", false}, {"mediaId", "C"}, {"requestId", "r"}}, false},
           {{{"selected", true}, {"mediaId", "A"}, {"requestId", "r"}}, false},
           {{{"selected", true}, {"mediaId", "C"}, {"requestId", std::string(65, 'r')}}, false}}) {
    events.clear();
    ASSERT_TRUE(report("player-1", status("downloadSource", fields)));
    EXPECT_EQ(of_type("downloadSource").size(), forwarded ? 1u : 0u) << fields.dump();
  }
  events.clear();
  // The action becomes the type of the event sent to main. Position and duration are missing here
  // and arrive as null, not as zero.
  ASSERT_TRUE(report("player-1", Json{{"sessionId", "s-1"}, {"type", "control"}, {"action", "download"}}));
  EXPECT_EQ(of_type("download").at(0), (Json{{"type", "download"}, {"sessionId", "s-1"}, {"position", nullptr},
                                              {"duration", nullptr}}));
  // With decoded frames reported, a duration of 600 s locks the page in place and 599 s does not.
  for (const auto& [duration, locked] : std::vector<std::pair<int, bool>>{{599, false}, {600, true}}) {
    ASSERT_TRUE(open("s-" + std::to_string(duration)));
    // Read from the session, because each opening moves the label's counter on.
    const std::string label = (**desk().player.lock())->label;
    ASSERT_TRUE(report(label, status("progress", {{"duration", duration}, {"decodedFrames", 3}},
                                     "s-" + std::to_string(duration))));
    EXPECT_EQ((**desk().player.lock())->navigation_lock->load(), locked) << duration;
    // Once locked, the view's navigation hook refuses before any request is sent.
    EXPECT_EQ(shell().web_view(label)->spec.hooks.allow_navigation("https://hoster.example/other"), !locked)
        << duration;
  }
}

// Keys are sorted whatever order the caller used, so the scripts can be compared as whole text.
TEST_F(PlayerTest, CommandsReachThePageWholeWithSortedKeys) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(command({{"type", "seek"}, {"seconds", 12}, {"mediaId", "m"}}));
  EXPECT_EQ(evaluations("player-1").back(),
            R"(window.postMessage({"command":{"mediaId":"m","seconds":12,"type":"seek"},"tovelSession":"s-1"},'*'))");
  // The key extra is not among the known fields and does not reach the page.
  ASSERT_TRUE(command({{"type", "nextPreview"}, {"title", "Folge 2"}, {"seconds", 5}, {"ready", true},
                       {"automatic", false}, {"visible", true}, {"extra", 1}}));
  EXPECT_EQ(evaluations("player-1").back(),
            R"(window.__tovelNextPreview?.({"automatic":false,"ready":true,"seconds":5,"title":"Folge 2","type":"nextPreview","visible":true});)");
  const Json party = {{"type", "partyStatus"}, {"visible", true}, {"connection", "connected"}, {"role", "host"},
                      {"host", ""},            {"playing", true}, {"activity", "Pause"},       {"at", nullptr},
                      {"devices", nullptr}};
  ASSERT_TRUE(command(party));
  EXPECT_EQ(shell().window("main")->spec.title, "Folge 1 — Party · Du bist Host · Pause");
  // A marker title: were the same status applied again, it would be overwritten.
  ASSERT_TRUE(shell().set_window_title("main", "anders"));
  ASSERT_TRUE(command(party));
  EXPECT_EQ(shell().window("main")->spec.title, "anders") << "an unchanged status leaves the title";
  EXPECT_EQ(command({{"type", ""}}).error(), "Unbekannter Player-Befehl.");
  ASSERT_TRUE(command({{"type", "close"}}));
  ASSERT_TRUE(command({{"type", "pause"}})) << "without a player the post answers null";
}

// The timer turns the end of the episode into a sleep event. From then on the player counts as
// paused, whatever the page reports, until a play command.
TEST_F(PlayerTest, EndOfEpisodeSleepPausesUntilPlay) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(command({{"type", "sleepTimer"}, {"minutes", -1}}));
  EXPECT_EQ(of_type("sleepTimer").back()["minutes"], -1);
  ASSERT_TRUE(report("player-1", status("ended")));
  settle();
  // Main must not see the end, or it could take it as the cue for the next episode.
  EXPECT_TRUE(of_type("ended").empty());
  ASSERT_EQ(of_type("sleep").size(), 1u);
  EXPECT_EQ(of_type("sleep")[0]["playing"], false);
  // Only the start of a script is compared, and all scripts are searched, because the pause may
  // have code after it and need not be the last one sent.
  const std::string pause = R"(window.postMessage({"command":{"type":"pause"},"tovelSession":"s-1"},'*');)";
  bool paused = false;
  for (const auto& script : evaluations("player-1")) paused = paused || script.starts_with(pause);
  EXPECT_TRUE(paused);
  events.clear();
  ASSERT_TRUE(report("player-1", status("progress")));
  settle();
  // The page reported playing as true; while the timer has fired, the forwarded event says false.
  EXPECT_EQ(of_type("progress").at(0)["playing"], false);
  ASSERT_TRUE(command({{"type", "play"}}));
  // Play sends an event of its own to main, and the next report keeps its playing value.
  EXPECT_EQ(of_type("progress").back()["message"], "explicit-play");
  events.clear();
  ASSERT_TRUE(report("player-1", status("progress")));
  EXPECT_EQ(of_type("progress").at(0)["playing"], true);
}

TEST_F(PlayerTest, AFiredTimerStartsTheNextPagePausedAndExpiresOncePerLabel) {
  ASSERT_TRUE(command({{"type", "sleepTimer"}, {"minutes", 1}}));
  // One second past the armed minute. Moving the clock fires nothing here by itself; the deadline
  // check below does.
  clock->advance(61s);
  check_sleep_deadline(headless.app());
  {
    // Held only in this block, so that the calls below can take the timer's lock again.
    auto timer = desk().timer.lock();
    EXPECT_EQ((*timer)->mode, SleepMode::off);
    EXPECT_TRUE((*timer)->fired) << "fires without a player, without an event";
  }
  EXPECT_TRUE(of_type("sleep").empty());
  ASSERT_TRUE(open());
  // A page opened after the timer fired gets the pause at the end of its first script, so it
  // starts paused.
  EXPECT_TRUE(shell().web_view("player-1")->spec.init_scripts.at(0).ends_with(
      R"(;window.postMessage({"command":{"type":"pause"},"tovelSession":"s-1"},'*');)"));
  // Checked twice to show that one label gets only one expiry.
  check_sleep_deadline(headless.app());
  check_sleep_deadline(headless.app());
  settle();
  EXPECT_EQ(of_type("sleep").size(), 1u);
  // A close with this message keeps the fired state for the next player.
  ASSERT_TRUE(command({{"type", "close"}, {"message", "next-episode"}}));
  ASSERT_TRUE(open("s-2"));
  check_sleep_deadline(headless.app());
  settle();
  EXPECT_EQ(of_type("sleep").size(), 2u) << "the next label gets its own expiry";
}

TEST_F(PlayerTest, AnExpiryScheduledBeforePlayIsDropped) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(command({{"type", "sleepTimer"}, {"minutes", 1}}));
  clock->advance(60s);
  check_sleep_deadline(headless.app());  // posts the expiry to the main thread
  std::uint64_t generation = 0;
  {
    auto timer = desk().timer.lock();
    // Stands for the number the expiry posted above was made with. The increment below makes it
    // stale, which is how an expiry is told from a newer play.
    generation = (*timer)->generation;
    (*timer)->fired = false;  // as play does, before the main thread ran it
    ++(*timer)->generation;
  }
  apply_sleep_expiry(headless.app(), "player-1", generation);
  // Looking for events drains the main thread, so the queued expiry has had its turn as well as
  // the one applied by hand; neither may report.
  EXPECT_TRUE(of_type("sleep").empty());
  ASSERT_TRUE(command({{"type", "play"}}));
  settle();
  EXPECT_TRUE(of_type("sleep").empty());
}

TEST_F(PlayerTest, SleepTimerArmingAndReports) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(command({{"type", "sleepTimer"}, {"minutes", 30}}));
  // A copy, since the lock is released at the end of this statement.
  const auto deadline = *(*desk().timer.lock())->deadline;
  clock->advance(10s);
  ASSERT_TRUE(command({{"type", "sleepTimer"}, {"minutes", 30}}));
  EXPECT_EQ(*(*desk().timer.lock())->deadline, deadline) << "the same minutes keep the deadline";
  EXPECT_EQ(of_type("sleepTimer").size(), 2u) << "arming always reports";
  // With false, a report goes out only when it differs from the last one. Here 1790 seconds
  // remain, as at the arming just before.
  publish_sleep_timer(headless.app(), false);
  EXPECT_EQ(of_type("sleepTimer").size(), 2u) << "nothing changed";
  clock->advance(1s);
  publish_sleep_timer(headless.app(), false);
  // 30 minutes are 1800 seconds, and 10 + 1 have passed since the first arming.
  EXPECT_EQ(of_type("sleepTimer").back()["remainingSeconds"], 1789);
  ASSERT_TRUE(command({{"type", "sleepTimer"}, {"minutes", 31}}));
  // 31 * 60, counted from this arming and not from the first.
  EXPECT_EQ(of_type("sleepTimer").back()["remainingSeconds"], 1860) << "another value restarts from now";
  // A close for a change of source keeps the timer running for the next player.
  ASSERT_TRUE(command({{"type", "close"}, {"message", "hoster-change"}}));
  EXPECT_EQ(of_type("closed").back()["minutes"], 31);
  ASSERT_TRUE(open("s-2"));
  ASSERT_TRUE(command({{"type", "close"}}));
  EXPECT_EQ(of_type("closed").back()["minutes"], 0) << "any other close cancels";
  // One minute above the longest timer allowed.
  EXPECT_EQ(set_sleep_timer(headless.app(), 181).error(), kSleepRange);
}

}  // namespace
}  // namespace tovel::player

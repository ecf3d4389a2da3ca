/*
 * Drives the player through scripted self-test cases and reports the outcome as a player event and
 * a process exit code. start_native_fixture spawns run_fixture_case, which picks one case; the
 * sleep and navigation cases then open players, send commands and wait for the expected status. A
 * case that succeeds emits its own record and asks for exit 0, while a returned failure or a
 * thrown exception becomes a failed record and exit 1. The steps run strictly in sequence, because
 * later ones rely on the player state left by earlier ones.
 */
#include "qa/fixture.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/desktop_state.hpp"
#include "player/lifecycle.hpp"
#include "qa/harness.hpp"
#include "qa/probes.hpp"

namespace tovel::qa {
namespace {

constexpr const char* kMain = "main";

player::PlayerOptions fixture_options(const std::string& url, std::string session_id, std::string title,
                                      double resume_at) {
  player::PlayerOptions options;
  options.url = url;
  options.session_id = std::move(session_id);
  options.title = std::move(title);
  options.resume_at = resume_at;
  return options;
}

// The options move into the callback, but the harness is captured by reference and must outlive
// the awaitable.
asio::awaitable<Result<void>> open_player(Harness& harness, player::PlayerOptions options) {
  return await_completion([&harness, options = std::move(options)](player::Completion done) mutable {
    player::open_player_window(harness.app, std::move(options), std::move(done));
  });
}

asio::awaitable<Result<void>> command(Harness& harness, Json body) {
  return await_completion([&harness, body = std::move(body)](player::Completion done) mutable {
    player::run_player_command(harness.app, std::move(body), std::move(done));
  });
}

asio::awaitable<Result<void>> close_player(Harness& harness) {
  return await_completion([&harness](player::Completion done) {
    player::close_player_session(harness.app, std::nullopt, true, std::move(done));
  });
}

asio::awaitable<std::size_t> window_count(Harness& harness) {
  return on_main(harness.app, [&harness] { return harness.app.shell().window_labels().size(); });
}

// Values copied out of the sleep timer under its lock, so the cases can compare them later without
// holding it across a suspension.
struct TimerCopy {
  player::SleepMode mode = player::SleepMode::off;
  std::optional<player::SteadyTime> deadline;
  bool fired = false;
};

Result<TimerCopy> copy_timer(Application& app) {
  auto timer = app.state<DesktopState>().timer.lock();
  if (!timer) return fail(kTimerLockPoisoned);
  return TimerCopy{(*timer)->mode, (*timer)->deadline, (*timer)->fired};
}

// The deadline of an armed minute timer; nothing in the other modes.
Result<std::optional<player::SteadyTime>> minute_deadline(Application& app) {
  // The outer result fails only when the timer cannot be locked. A mode other than minutes is a
  // success that holds an empty optional.
  auto copy = copy_timer(app);
  if (!copy) return fail(copy.error());
  if (copy->mode != player::SleepMode::minutes) return std::optional<player::SteadyTime>();
  return copy->deadline;
}

// Step 8 of the sleep case: the page's own end report, as if the video had
// ended after the timer fired.
asio::awaitable<Result<void>> report_ended(Harness& harness) {
  // The copy is filled in an inner block so that the player lock ends before the first co_await
  // and is not held while main-thread work runs.
  std::optional<std::pair<std::string, Json>> copy;
  {
    auto player = harness.app.state<DesktopState>().player.lock();
    if (!player) co_return fail(kPlayerLockPoisoned);
    if (**player) copy.emplace((**player)->label, (**player)->last_status);
  }
  if (!copy) co_return fail("No player");
  auto& [label, status] = *copy;
  // Only the type is replaced; the other fields stay as the player last recorded them.
  status["type"] = "ended";
  const bool present = co_await on_main(harness.app, [&harness, &label] { return harness.app.shell().has_web_view(label); });
  if (!present) co_return fail("No child");
  // The locals captured by reference live in this coroutine's frame, which stays alive until the
  // completion arrives.
  co_return co_await await_completion([&harness, &label, &status](player::Completion done) {
    player::handle_player_telemetry(harness.app, label, status, std::move(done));
  });
}

// The records and commands, built outside the coroutines (g++ 12 miscompiles
// braced lists of string literals inside a coroutine body).
Json command_of(const char* type) { return Json{{"type", type}}; }
Json seek_to(double seconds) { return Json{{"type", "seek"}, {"seconds", seconds}}; }
Json click_pause_record() { return Json{{"type", "test-step"}, {"step", "click-pause"}}; }
Json failed_record(const std::string& error) {
  return Json{{"type", "test-result"}, {"passed", false}, {"error", error}};
}
// The flags are constants, not measurements: run_sleep_fixture gets here only after its checks
// have passed. Just the window count is measured.
Json sleep_passed_record(std::size_t windows) {
  return Json{{"type", "test-result"}, {"passed", true},        {"nativeWindows", windows},
              {"deadlinePreserved", true}, {"deadlinePausedVideo", true}, {"endEpisodeConsumed", true},
              {"timerCanceled", true}};
}
// resumeAt repeats kResumeAt of run_navigation_fixture, so the two must change together.
Json navigation_passed_record(double seek_at, std::size_t windows, bool returned_to_main) {
  return Json{{"type", "test-result"},
              {"passed", true},
              {"resumeAt", 123},
              {"seekAt", seek_at},
              {"reopened", true},
              {"initialRedirectAllowed", true},
              {"decodedDocumentNavigationBlocked", true},
              {"nativeWindows", windows},
              {"returnedToMain", returned_to_main}};
}

// Evaluates the expression once and, if it failed, leaves the enclosing coroutine with its error
// text. The successful value is discarded, so a result needed later is stored in a variable first
// and then checked here. It works only inside coroutines, because it uses co_return.
#define TRY(expression)                                \
  do {                                                 \
    auto step_result_ = (expression);                  \
    if (!step_result_) co_return fail(step_result_.error()); \
  } while (0)

}  // namespace

// Takes the failure path of run_fixture_case, so the offline case ends with exit 1.
Result<void> run_offline_fixture(Application&) { return fail(kOfflineRefusal); }

// Checks two timers in one run: a one-minute timer that has to survive opening the source again,
// then the end-of-episode timer set with -1. Closing the player must finally cancel the timer.
asio::awaitable<Result<void>> run_sleep_fixture(Harness& harness, const std::string& url) {
  Application& app = harness.app;
  TRY(co_await open_player(harness, fixture_options(url, "tauri-sleep", kFixtureTitle, 123.0)));
  TRY(co_await wait_player_status(harness, true, 123.0));
  TRY(player::set_sleep_timer(app, 1));
  auto first = minute_deadline(app);
  TRY(first);
  TRY(co_await open_player(harness, fixture_options(url, "tauri-sleep-retry", kFixtureTitle, 123.0)));
  auto second = minute_deadline(app);
  TRY(second);
  // The same address was opened again under another session id. A countdown started afresh would
  // end at a later steady-clock time, so the deadlines are compared exactly.
  if (*first != *second) co_return fail("Source retry reset native deadline");
  // No command pauses the video before this point; the pause awaited is the one the minute timer
  // causes.
  TRY(co_await wait_video_paused(harness));
  TRY(co_await report_ended(harness));
  TRY(co_await command(harness, command_of("play")));
  TRY(co_await wait_player_status(harness, true, 123.0));
  TRY(co_await command(harness, command_of("next")));
  // The timer is armed before the seek, because the seek leads straight to the end of the episode.
  TRY(player::set_sleep_timer(app, -1));
  TRY(co_await command(harness, seek_to(649.85)));
  TRY(co_await wait_video_paused(harness));
  auto status = player_status(app);
  TRY(status);
  if (!*status) co_return fail("No player");
  // The limit leaves 0.85 s below the seek target: a position of 649.3 passes, one back at 123
  // fails.
  if (number_or_zero((**status).value("position", Json())) < 649.0)
    co_return fail("End-of-episode sleep did not retain end position");
  TRY(co_await close_player(harness));
  // Read only after the close, since closing is what has to switch the mode off and leave fired
  // unset.
  auto timer = copy_timer(app);
  TRY(timer);
  if (timer->mode != player::SleepMode::off || timer->fired) co_return fail("Closing player did not cancel timer");
  const std::size_t windows = co_await window_count(harness);
  player::emit_player_event(app, sleep_passed_record(windows));
  app.shell().exit(0);
  co_return Result<void>();
}

// Opens the page at 123 s, then tests blocked navigation, the viewport before and after a resize,
// pause, seek and play, and finally closes and reopens at the position reached. overlay_input
// changes only how the pause is triggered.
asio::awaitable<Result<void>> run_navigation_fixture(Harness& harness, const std::string& url, bool overlay_input) {
  Application& app = harness.app;
  constexpr double kResumeAt = 123.0;
  constexpr const char* kNavigationBlocked = "Decoded content allowed document ad navigation";

  TRY(co_await open_player(harness, fixture_options(url, "tauri-fixture", kFixtureTitle, kResumeAt)));
  TRY(co_await wait_player_status(harness, true, kResumeAt));

  auto first_href = co_await eval_in_player(harness, "location.href");
  TRY(first_href);
  // The type is tested first because get would throw on a value that is not a string. Comparing
  // only the suffix leaves host and port open.
  if (!first_href->is_string() || !first_href->get<std::string>().ends_with("/fixture.html"))
    co_return fail("Initial HTTP302 alias was not followed");

  // The timeout lets the evaluation return its answer before the page tries to navigate. The
  // marker set on window is lost if the document is replaced.
  TRY(co_await eval_in_player(
      harness,
      "(()=>{window.__tovelNavigationProbe=1;setTimeout(()=>{location.href='/fixture-ad.html'},0);return true})()"));
  // Gives the attempted navigation time to take effect before the address is read again.
  co_await harness.pause(milliseconds(700));
  auto second_href = co_await eval_in_player(harness, "location.href");
  TRY(second_href);
  if (*second_href != *first_href) co_return fail(kNavigationBlocked);
  // An unchanged address would also fit a reload of the same page. The marker proves that the
  // original document is still there, and the query that its video is too.
  auto same_document =
      co_await eval_in_player(harness, "window.__tovelNavigationProbe===1&&Boolean(document.querySelector('video'))");
  TRY(same_document);
  if (*same_document != Json(true)) co_return fail(kNavigationBlocked);

  TRY(co_await check_player_viewport(harness));
  // The explicit return type lets the failure and the shell's answer share one Result type.
  auto resized = co_await on_main(app, [&app]() -> Result<void> {
    auto& shell = app.shell();
    if (!shell.has_window(kMain)) return fail("Missing main window");
    return player::shell_error_text(shell.set_inner_size(kMain, {1280, 800}));
  });
  TRY(resized);
  // The pause lets the new window size reach the player before the viewport is checked again.
  co_await harness.pause(milliseconds(500));
  TRY(co_await check_player_viewport(harness));

  // With overlay_input no pause command is sent here: the record announces a click step, and the
  // wait below succeeds only once that click has paused the video.
  if (overlay_input)
    player::emit_player_event(app, click_pause_record());
  else
    TRY(co_await command(harness, command_of("pause")));
  auto paused = co_await wait_player_status(harness, false, kResumeAt);
  TRY(paused);
  // The target is relative to the measured position: paused at 125.0, seek_at becomes 135.0 and
  // the waits below are given 134.9.
  const double seek_at = number_or_zero(paused->value("position", Json())) + 10.0;

  TRY(co_await command(harness, seek_to(seek_at)));
  TRY(co_await wait_player_status(harness, false, seek_at - 0.1));
  TRY(co_await command(harness, command_of("play")));
  auto playing = co_await wait_player_status(harness, true, seek_at - 0.1);
  TRY(playing);
  co_await harness.pause(milliseconds(2000));
  TRY(co_await close_player(harness));

  // This status was captured before the two-second pause, so the reopened player starts from that
  // position and not from where playback stood at the close.
  const double resume_at = number_or_zero(playing->value("position", Json()));
  TRY(co_await open_player(harness, fixture_options(url, "tauri-fixture-reopen", "Tovel · Fortsetzen", resume_at)));
  TRY(co_await wait_player_status(harness, true, seek_at - 0.1));
  co_await harness.pause(milliseconds(2000));
  TRY(co_await close_player(harness));

  struct Ending {
    std::size_t windows = 0;
    bool returned_to_main = false;
  };
  // Both values are read in one main-thread hop and so describe the same moment. returned_to_main
  // holds only if the main web view exists and is the sole one left.
  const Ending ending = co_await on_main(app, [&app] {
    auto& shell = app.shell();
    return Ending{shell.window_labels().size(), shell.has_web_view(kMain) && shell.web_view_labels().size() == 1};
  });
  player::emit_player_event(app, navigation_passed_record(seek_at, ending.windows, ending.returned_to_main));
  app.shell().exit(0);
  co_return Result<void>();
}

#undef TRY

// The parameters are taken by value so that they live in the coroutine frame; the cases receive
// references to the harness and the address held there.
asio::awaitable<void> run_fixture_case(Harness harness, std::string fixture_url, FixtureVariables variables) {
  Result<void> outcome;
  switch (variables.fixture_case) {
    case FixtureCase::offline:
      outcome = run_offline_fixture(harness.app);
      break;
    case FixtureCase::sleep:
      outcome = co_await run_sleep_fixture(harness, fixture_url);
      break;
    case FixtureCase::navigation:
      outcome = co_await run_navigation_fixture(harness, fixture_url, variables.overlay_input);
      break;
  }
  if (outcome) co_return;  // the case has logged its record and asked for exit 0
  player::emit_player_event(harness.app, failed_record(outcome.error()));
  harness.app.shell().exit(1);
}

// Returns once the task is spawned. The application is held by reference until the completion
// handler has run, so it must outlive the whole case.
void start_native_fixture(Application& app, std::string fixture_url, FixtureVariables variables, Pause pause) {
  asio::co_spawn(app.runtime().task_executor(),
                 run_fixture_case(Harness{app, std::move(pause)}, std::move(fixture_url), variables),
                 [&app](std::exception_ptr error) {
                   // A null pointer means the coroutine finished normally, and run_fixture_case
                   // has then already reported the outcome.
                   if (!error) return;
                   // A step that threw still ends the run as a failure.
                   std::string text = "Selbsttest abgebrochen.";
                   // Rethrowing gives access to the stored exception's message. Anything not
                   // derived from std::exception keeps the default text.
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& thrown) {
                     text = thrown.what();
                   } catch (...) {
                   }
                   player::emit_player_event(app, failed_record(text));
                   app.shell().exit(1);
                 });
}

// Supplies the real test variables and the timer-based pause; callers of start_native_fixture can
// pass their own for both.
void run_native_fixture(Application& app, std::string fixture_url) {
  start_native_fixture(app, std::move(fixture_url), read_fixture_variables(read_test_variable), timer_pause);
}

}  // namespace tovel::qa

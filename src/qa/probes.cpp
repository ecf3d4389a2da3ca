/*
 * Watches the live player from a self-test task: copies session state under a lock, runs scripts
 * in the player's web view and polls until a condition holds or the polls run out. The label from
 * player_label names the web view for the script probes. evaluate_waiting makes the round trip,
 * starting the script on the main thread and then awaiting the answer in the task. Failures come
 * back as texts in Result, which callers pass on unchanged.
 */
#include "qa/probes.hpp"

#include "app/desktop_state.hpp"
#include "player/lifecycle.hpp"
#include "qa/rules.hpp"

namespace tovel::qa {
namespace {

constexpr const char* kMain = "main";

// The library throws on malformed text; catching it here turns a bad page answer into an ordinary
// failure text for the coroutines.
Result<Json> parse_answer(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
}

// Built outside the coroutines (g++ 12 miscompiles braced lists of string literals in them).
Json viewport_record(double width, double height, std::size_t windows, const std::string& label) {
  return Json{{"type", "test-player-viewport"},
              {"width", width},
              {"height", height},
              {"nativeWindows", windows},
              {"childLabel", label}};
}

}  // namespace

// Success with nothing inside means that no session is active; only a poisoned lock is a failure.
// Callers choose their own text for the empty case.
Result<std::optional<std::string>> player_label(Application& app) {
  auto player = app.state<DesktopState>().player.lock();
  if (!player) return fail(kPlayerLockPoisoned);
  if (!**player) return std::optional<std::string>();
  return std::optional<std::string>((**player)->label);
}

// An absent session is not an error here: wait_player_status reads it as "not yet" and keeps
// polling.
Result<std::optional<Json>> player_status(Application& app) {
  auto player = app.state<DesktopState>().player.lock();
  if (!player) return fail(kPlayerLockPoisoned);
  if (!**player) return std::optional<Json>();
  return std::optional<Json>((**player)->last_status);
}

// `label` and `script` are taken by value so that the coroutine frame owns them while the
// main-thread lambda refers to them.
asio::awaitable<Result<std::string>> evaluate_waiting(Harness& harness, std::string label, std::string script,
                                                      const char* timeout, const char* closed) {
  EvalWait wait = co_await make_eval_wait();
  // Only the callback keeps the slot: a callback dropped unanswered closes the
  // channel. (The lambda below captures references only: g++ 12 destroys a
  // temporary inside a co_await expression twice.)
  auto started = co_await on_main(harness.app, [&harness, &label, &script, &wait]() {
    return harness.app.shell().evaluate(label, script, [slot = std::move(wait.slot)](Result<std::string> answer) {
      deliver_eval_result(*slot, std::move(answer));
    });
  });
  // This covers only starting the script. A missing answer shows up below, as a timeout or a
  // closed channel.
  if (!started) co_return fail(started.error());
  EvalWaitResult got = co_await receive_eval(wait, kAnswerLimit);
  if (got.end == EvalWaitEnd::timed_out) co_return fail(timeout);
  if (got.end == EvalWaitEnd::closed) co_return fail(closed);
  co_return std::move(got.answer);
}

asio::awaitable<Result<Json>> eval_in_player(Harness& harness, std::string script) {
  auto label = player_label(harness.app);
  if (!label) co_return fail(label.error());
  if (!*label) co_return fail("No player");
  // A label in the session state does not prove that the shell has that web view, so the shell is
  // asked on the main thread before the script is sent.
  const bool present = co_await on_main(harness.app, [&harness, &label] { return harness.app.shell().has_web_view(**label); });
  if (!present) co_return fail("No child");
  auto text = co_await evaluate_waiting(harness, **label, std::move(script), "Evaluation timeout", "Evaluation channel");
  if (!text) co_return fail(text.error());
  co_return parse_answer(*text);
}

// The first poll comes without a pause, so 300 polls hold 299 pauses of 100 ms, about 29.9 s
// before the timeout text. A poisoned lock ends the wait at once.
asio::awaitable<Result<Json>> wait_player_status(Harness& harness, bool playing, double min_position) {
  for (int poll = 0; poll < kStatusPolls; ++poll) {
    if (poll > 0) co_await harness.pause(kPollInterval);
    auto status = player_status(harness.app);
    if (!status) co_return fail(status.error());
    if (*status && accepts_player_status(**status, playing, min_position)) co_return std::move(**status);
  }
  co_return fail(status_timeout_text(playing, min_position));
}

asio::awaitable<Result<void>> wait_video_paused(Harness& harness) {
  for (int poll = 0; poll < kPausedPolls; ++poll) {
    if (poll > 0) co_await harness.pause(kPollInterval);
    bool fired = false;
    {
      // The inner block releases the timer lock before the next co_await; otherwise it would stay
      // held while the task is suspended.
      auto timer = harness.app.state<DesktopState>().timer.lock();
      if (!timer) co_return fail(kTimerLockPoisoned);
      fired = (*timer)->fired;
    }
    if (!fired) continue;
    // Without a video element `?.` gives undefined, which Boolean turns into false, so polling
    // goes on. A failed evaluation, by contrast, ends the wait.
    auto paused = co_await eval_in_player(harness, "Boolean(document.querySelector('video')?.paused)");
    if (!paused) co_return fail(paused.error());
    if (*paused == Json(true)) co_return Result<void>();
  }
  co_return fail("Native timer did not pause actual video");
}

asio::awaitable<Result<void>> check_player_viewport(Harness& harness) {
  auto label = player_label(harness.app);
  if (!label) co_return fail(label.error());
  if (!*label) co_return fail("No active child");
  auto& shell = harness.app.shell();
  // Both lookups share one main-thread turn. The texts are string literals, so the returned
  // pointer outlives the lambda; null means both were found.
  const char* missing = co_await on_main(harness.app, [&shell, &label]() -> const char* {
    if (!shell.has_web_view(**label)) return "Missing child webview";
    if (!shell.has_window(kMain)) return "Missing main window";
    return nullptr;
  });
  if (missing) co_return fail(missing);
  auto text = co_await evaluate_waiting(harness, **label, "({width:innerWidth,height:innerHeight})", "Viewport timeout",
                                        "Viewport channel closed");
  if (!text) co_return fail(text.error());
  auto answer = parse_answer(*text);
  if (!answer) co_return fail(answer.error());

  struct Client {
    double width = 0, height = 0;
    std::size_t windows = 0;
  };
  // Dividing by the scale factor brings the window to the unit of the page's innerWidth: 2560x1440
  // at scale 2 becomes 1280x720.
  auto client = co_await on_main(harness.app, [&shell]() -> Result<Client> {
    auto inner = shell.inner_size(kMain);
    if (!inner) return fail(inner.error());
    auto scale = shell.scale_factor(kMain);
    if (!scale) return fail(scale.error());
    return Client{inner->width / *scale, inner->height / *scale, shell.window_labels().size()};
  });
  if (!client) co_return fail(client.error());
  if (auto mismatch = viewport_mismatch(*answer, client->width, client->height)) co_return fail(*mismatch);
  // Reached only once the sizes agree. The record carries the window's logical size, not the
  // numbers the page reported.
  player::emit_player_event(harness.app, viewport_record(client->width, client->height, client->windows, **label));
  co_return Result<void>();
}

}  // namespace tovel::qa

/*
 * Arms the sleep timer, watches its deadline and pauses the player when it runs out. The tick,
 * once started, is a chain of passes that test the deadline and report changes, each pass
 * scheduling its successor. A due deadline leaves a fired mark and posts the pause to the main
 * thread with the player label and the timer's generation, so that setting the timer again in the
 * meantime cancels it. Publishing takes the player and the timer lock itself, so it is called with
 * neither held.
 */
#include "player/sleep_timer.hpp"

#include <cstdlib>
#include <limits>
#include <optional>

#include "app/desktop_state.hpp"
#include "player/json_text.hpp"
#include "player/lifecycle.hpp"
#include "player/page_script.hpp"

namespace tovel::player {
namespace {

constexpr std::chrono::milliseconds kMinute{60'000};
constexpr std::chrono::milliseconds kTickPause{250};

std::string overlay_update(const Json& payload) { return "window.__tovelOverlayUpdate?.(" + compact(payload) + ");"; }

Json with_report(Json status, const char* type, SleepReport report) {
  status["type"] = type;
  status["minutes"] = report.minutes;
  status["remainingSeconds"] = report.remaining_seconds;
  return status;
}

void tick_pass(Application& app) {
  try {
    check_sleep_deadline(app);
    publish_sleep_timer(app, false);
  } catch (...) {
    // A failed pass must not end the tick.
  }
  app.state<DesktopState>().clock->after(app.runtime(), kTickPause, [&app] { tick_pass(app); });
}

}  // namespace

// Unless both values are given, and nothing but digits follows the optional plus, the normal
// minute applies. "+5" gives 250; "12345678" stops growing at 1234567 and ends at 60000, so a long
// digit string cannot overflow.
std::chrono::milliseconds minute_length(const char* fixture_url, const char* minute_ms) {
  if (!fixture_url || !minute_ms) return kMinute;
  std::string_view text(minute_ms);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kMinute;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kMinute;
    value = value > 1'000'000 ? value : value * 10 + static_cast<std::uint64_t>(c - '0');  // saturates past the clamp
  }
  if (value < 250) value = 250;
  if (value > 60'000) value = 60'000;
  return std::chrono::milliseconds(value);
}

std::int64_t remaining_seconds(SteadyTime deadline, SteadyTime now) {
  if (now >= deadline) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
  // Adding one less than a second rounds up: 1.2 s left gives 2, exactly 2 s gives 2. The report
  // thus reaches 0 with the deadline and not during the last second.
  return (left + 999'999'999) / 1'000'000'000;
}

SleepReport sleep_report(const SleepTimer& timer, SteadyTime now) {
  switch (timer.mode) {
    case SleepMode::off: return {0, 0};
    case SleepMode::end_of_episode: return {-1, -1};
    case SleepMode::minutes: return {timer.armed_minutes, timer.deadline ? remaining_seconds(*timer.deadline, now) : 0};
  }
  return {0, 0};
}

Result<void> set_sleep_timer(Application& app, std::int64_t minutes) {
  auto& desk = app.state<DesktopState>();
  {
    auto timer = desk.timer.lock();
    if (!timer) return fail(kTimerLockPoisoned);
    const SteadyTime now = desk.clock->now();
    const auto minute = minute_length(std::getenv("TOVEL_TEST_FIXTURE_URL"), std::getenv("TOVEL_TEST_SLEEP_MINUTE_MS"));
    // The range test comes before the narrowing cast, so the 32-bit value equals the one asked
    // for.
    if (minutes < -1 || minutes > 180) return fail(kSleepRange);
    SleepTimer& t = **timer;
    const auto armed = static_cast<std::int32_t>(minutes);
    // Choosing the running number of minutes again keeps its deadline: 30 chosen with 10 minutes
    // left still ends in 10. After an expiry the mode is off, so the same number arms afresh.
    if (!(t.mode == SleepMode::minutes && armed == t.armed_minutes)) {
      if (armed > 0) {
        const auto span = std::chrono::duration_cast<SteadyTime::duration>(minute) * armed;
        // Compares by subtraction, because now + span could overflow before it was tested.
        if (SteadyTime::max() - now < span) return fail(kSleepDeadlineRange);
        t.mode = SleepMode::minutes;
        t.deadline = now + span;
      } else {
        t.mode = armed == 0 ? SleepMode::off : SleepMode::end_of_episode;
        t.deadline.reset();
      }
      t.armed_minutes = armed;
      t.fired = false;
    }
    // Done even when the deadline is kept: an expiry already posted becomes void, the next report
    // counts as changed, and the current label may get an expiry again.
    ++t.generation;
    t.last_published.reset();
    t.fired_for.reset();
  }
  publish_sleep_timer(app, true);
  return {};
}

void check_sleep_deadline(Application& app) {
  auto& desk = app.state<DesktopState>();
  std::optional<std::pair<std::string, std::uint64_t>> scheduled;
  {
    auto player = desk.player.lock();
    if (!player) return;
    auto timer = desk.timer.lock();
    if (!timer) return;
    SleepTimer& t = **timer;
    if (t.mode == SleepMode::minutes && t.deadline && desk.clock->now() >= *t.deadline) {
      t.mode = SleepMode::off;
      t.fired = true;
    }
    const auto& session = **player;
    // The fired mark outlives the session, so a player opened later under another label gets its
    // own expiry. fired_for stops the following passes from posting it again for the same label.
    if (session && t.fired && t.fired_for != session->label) {
      t.fired_for = session->label;
      scheduled.emplace(session->label, t.generation);
    }
  }
  if (scheduled)
    app.shell().post_main([&app, label = scheduled->first, generation = scheduled->second] {
      apply_sleep_expiry(app, label, generation);
    });
}

void publish_sleep_timer(Application& app, bool forced) {
  auto& desk = app.state<DesktopState>();
  std::optional<Json> payload;
  std::string label;
  {
    auto player = desk.player.lock();
    if (!player || !**player) return;
    auto timer = desk.timer.lock();
    if (!timer) return;
    const auto& session = **player;
    const SleepReport report = sleep_report(**timer, desk.clock->now());
    const PublishedSleep now_state{session->label, report.minutes, report.remaining_seconds};
    if (forced || (*timer)->last_published != now_state) {
      (*timer)->last_published = now_state;
      payload = with_report(session->last_status, "sleepTimer", report);
      label = session->label;
    }
  }
  if (!payload) return;
  emit_player_event(app, *payload);
  app.shell().post_main([&app, label = std::move(label), script = overlay_update(*payload)] {
    (void)app.shell().evaluate(label, script, nullptr);
  });
}

void apply_sleep_expiry(Application& app, const std::string& label, std::uint64_t generation) {
  auto& desk = app.state<DesktopState>();
  {
    auto player = desk.player.lock();
    if (!player) return;
    auto timer = desk.timer.lock();
    if (!timer) return;
    auto& session = **player;
    // The posted call may run late: by then the timer can have been set again or the player
    // replaced, so everything is compared again under the locks.
    if ((*timer)->generation != generation || !(*timer)->fired || !session || session->label != label) return;
    // The stored status is changed first, so the payload copied from it and later timer reports
    // also say that playback stopped.
    session->last_status["playing"] = false;
    session->last_status["type"] = "progress";
    const Json payload = with_report(session->last_status, "sleep", {0, 0});
    const std::string script = "window.postMessage(" + pause_envelope(session->options.session_id) + ",'*');" +
                               overlay_update(payload);
    (void)app.shell().evaluate(label, script, nullptr);
    emit_player_event(app, payload);
  }
  publish_sleep_timer(app, true);
}

void sleep_timer_tick(Application& app) {
  app.state<DesktopState>().clock->after(app.runtime(), kTickPause, [&app] { tick_pass(app); });
}

}  // namespace tovel::player

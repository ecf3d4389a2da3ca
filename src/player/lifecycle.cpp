// Closing the player and the one way player events leave the native side.
#include "player/lifecycle.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/desktop_state.hpp"
#include "net/text.hpp"
#include "player/json_text.hpp"
#include "player/sleep_timer.hpp"

namespace tovel::player {
namespace {

constexpr const char* kMain = "main";

struct FileCloser {
  // unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
  // fclose.
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Result<void> shell_error_text(const Result<void>& result) {
  if (result) return {};
  return fail(result.error());
}

void emit_player_event(Application& app, const Json& payload) {
  app.emit_main(kPlayerEvent, payload);
  const char* path = std::getenv("TOVEL_TEST_EVENT_LOG");
  if (!path || !net::valid_utf8(path)) return;
  std::string line;
  // The object test comes first because value() throws on other JSON kinds. The log gets a copy
  // without "source", while the page has already been sent the full payload.
  if (payload.is_object() && payload.value("type", Json()) == "downloadSource" && payload.contains("source")) {
    Json logged = payload;
    logged.erase("source");
    line = compact(logged);
  } else {
    line = compact(payload);
  }
  // The line end joins the text before the write, so each event goes out in one fwrite under the
  // log lock.
  line += '\n';
  std::lock_guard lock(app.state<DesktopState>().event_log);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "ab"));
  if (file) (void)std::fwrite(line.data(), 1, line.size(), file.get());
}

void close_player_session(Application& app, std::optional<std::string> message, bool cancel_timer,
                          Completion done) {
  auto finish = [done = std::move(done)](Result<void> result) {
    if (done) done(std::move(result));
  };
  auto& desk = app.state<DesktopState>();
  // The timer is reset before the session is looked at, so a cancelling close switches it off even
  // when no player is open.
  if (cancel_timer) {
    auto timer = desk.timer.lock();
    if (!timer) return finish(fail(kTimerLockPoisoned));
    SleepTimer& t = **timer;
    t.mode = SleepMode::off;
    t.deadline.reset();
    t.fired = false;
    ++t.generation;
    t.last_published.reset();
    t.fired_for.reset();
  }
  std::optional<PlayerSession> session;
  {
    auto player = desk.player.lock();
    if (!player) return finish(fail(kPlayerLockPoisoned));
    // Taking the record under the lock gives it to one caller. A second close finds nothing and
    // answers success at once, perhaps before the first has closed the view.
    session = std::exchange(**player, std::nullopt);
  }
  if (!session) return finish({});

  // The closing event starts from the last status, so its session and position fields carry over
  // and only the fields set below change.
  Json event = session->last_status;
  event["type"] = "closed";
  event["playing"] = false;
  if (message) event["message"] = *message;
  // A damaged timer lock still lets the close finish; it then reports the timer as off.
  SleepReport report;
  if (auto timer = desk.timer.lock()) report = sleep_report(**timer, desk.clock->now());
  event["minutes"] = report.minutes;
  event["remainingSeconds"] = report.remaining_seconds;

  // The record is already gone, so the turn owns copies of what it needs. The event was built with
  // the timer values of this moment, not those of the later turn.
  app.shell().post_main([&app, label = session->label, title = session->saved_title,
                         fullscreen = session->saved_fullscreen, event = std::move(event),
                         finish = std::move(finish)]() mutable {
    auto& shell = app.shell();
    // A view that is already gone counts as closed.
    if (shell.has_web_view(label)) {
      if (auto closed = shell.close_web_view(label); !closed) return finish(shell_error_text(closed));
    }
    if (shell.has_window(kMain)) {
      (void)shell.set_window_title(kMain, title);
      (void)shell.set_fullscreen(kMain, fullscreen);
    }
    if (shell.has_web_view(kMain)) {
      (void)shell.show_web_view(kMain);
      (void)shell.focus_web_view(kMain);
    }
    // This is reached when the view closed or was already missing, and after the main window is
    // restored, so the page hears "closed" with its view showing again.
    emit_player_event(app, event);
    finish({});
  });
}

}  // namespace tovel::player

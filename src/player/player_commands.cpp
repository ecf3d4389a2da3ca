// run_player_command: checks a command and carries it into the page or acts on
// the native side (close, next, sleep timer, fullscreen, party title).
#include <memory>

#include "app/desktop_state.hpp"
#include "player/command_rules.hpp"
#include "player/json_text.hpp"
#include "player/lifecycle.hpp"
#include "player/sleep_timer.hpp"

namespace tovel::player {
namespace {

constexpr const char* kMain = "main";

// Posts `command` whole into the page of the open player; `store_intro` keeps it as the session's intro.
void post_command(Application& app, Json command, bool store_intro, Completion done) {
  std::string label;
  std::string session_id;
  // The flag carries the lock failure out of the block, so that done runs after the lock is
  // released; the callback may well call back into the player.
  bool poisoned = false;
  if (auto player = app.state<DesktopState>().player.lock()) {
    if (auto& session = **player) {
      // Stored under the same lock that yields the label, so the intro belongs to the session it
      // is posted to. on_player_page_load sends it again after each finished load.
      if (store_intro) session->intro = command;
      label = session->label;
      session_id = session->options.session_id;
    }
  } else {
    poisoned = true;
  }
  if (poisoned) return done(fail(kPlayerLockPoisoned));
  if (label.empty()) return done({});
  std::string script = "window.postMessage(" + compact(Json{{"command", std::move(command)}, {"tovelSession", session_id}}) + ",'*')";
  app.shell().post_main([&app, label = std::move(label), script = std::move(script), done = std::move(done)] {
    // The view can close between the post and this turn; a command for a page that is gone counts
    // as done.
    if (!app.shell().has_web_view(label)) return done({});
    // The answer waits until the page has run the script. If the script can't even be started, the
    // branch below answers instead.
    auto started = app.shell().evaluate(label, script, [done](Result<std::string> value) {
      done(value ? Result<void>() : fail(value.error()));
    });
    if (!started) done(fail(started.error()));
  });
}

// The open player's label (empty without one), or the damaged lock's text.
Result<std::string> active_label(Application& app) {
  auto player = app.state<DesktopState>().player.lock();
  if (!player) return fail(kPlayerLockPoisoned);
  return **player ? (**player)->label : std::string();
}

// Play and next: a fired timer lets playback go on again, and a waiting expiry lapses.
Result<std::optional<Json>> clear_fired_and_copy_status(Application& app, const char* type, const char* message) {
  // The deadline is checked before the flag is cleared, so an expiry that is already due is dealt
  // with first and then cleared along with the rest. The other way round, it could fire right
  // after the user pressed play.
  check_sleep_deadline(app);
  auto& desk = app.state<DesktopState>();
  {
    auto timer = desk.timer.lock();
    if (!timer) return fail(kTimerLockPoisoned);
    (*timer)->fired = false;
    ++(*timer)->generation;
  }
  auto player = desk.player.lock();
  if (!player) return fail(kPlayerLockPoisoned);
  // An empty optional means that no player is open, which is not an error. The timer has been
  // cleared all the same.
  if (!**player) return std::optional<Json>();
  Json event = (**player)->last_status;
  event["type"] = type;
  if (message) event["message"] = message;
  return std::optional<Json>(std::move(event));
}

void toggle_fullscreen(Application& app, Completion done) {
  auto label = active_label(app);
  if (!label) return done(fail(label.error()));
  if (label->empty()) return done({});
  // The current state is read in the main-thread turn and not when the command arrives, so two
  // quick toggles each see the result of the one before. If it can't be read, the window counts as
  // not fullscreen and the toggle switches fullscreen on.
  app.shell().post_main([&app, label = std::move(*label), done = std::move(done)] {
    auto& shell = app.shell();
    if (!shell.has_web_view(label)) return done({});
    if (!shell.has_window(kMain)) return done(fail("Hauptfenster fehlt."));
    const bool fullscreen = shell.is_fullscreen(kMain).value_or(false);
    done(shell_error_text(shell.set_fullscreen(kMain, !fullscreen)));
  });
}

void show_next_preview(Application& app, Json record, Completion done) {
  std::string label;
  bool poisoned = false;
  if (auto player = app.state<DesktopState>().player.lock()) {
    if (auto& session = **player) {
      // Kept in the session so that a reload of the page can get the preview again.
      session->next_preview = record;
      label = session->label;
    }
  } else {
    poisoned = true;
  }
  if (poisoned) return done(fail(kPlayerLockPoisoned));
  if (label.empty()) return done({});
  // The optional call makes this a no-op in a page that has not defined the function, where a
  // plain call would throw and fail the command.
  std::string script = "window.__tovelNextPreview?.(" + compact(record) + ");";
  app.shell().post_main([&app, label = std::move(label), script = std::move(script), done = std::move(done)] {
    if (!app.shell().has_web_view(label)) return done({});
    auto started = app.shell().evaluate(label, script, [done](Result<std::string> value) {
      done(value ? Result<void>() : fail(value.error()));
    });
    if (!started) done(fail(started.error()));
  });
}

// Stores the new party status and derives the window title from the player's own title, so a
// changed status replaces the earlier addition and does not pile up on it.
void show_party_status(Application& app, Json record, Completion done) {
  std::optional<std::string> title;
  bool poisoned = false;
  if (auto player = app.state<DesktopState>().player.lock()) {
    auto& session = **player;
    // An unchanged status leaves the title alone.
    if (session && session->party_status != record) {
      session->party_status = record;
      title = party_title(session->options.title, record);
    }
  } else {
    poisoned = true;
  }
  if (poisoned) return done(fail(kPlayerLockPoisoned));
  if (title)
    app.shell().post_main([&app, title = std::move(*title)] { (void)app.shell().set_window_title(kMain, title); });
  // Answers without waiting for the title turn, and a title that can't be set is not reported.
  done({});
}

}  // namespace

void run_player_command(Application& app, Json command, Completion done) {
  if (!done) done = [](Result<void>) {};
  auto checked = check_player_command(command);
  if (!checked) return done(fail(checked.error()));
  const std::string& type = checked->type;
  // Both clear a fired timer and tell the main page first. For "next" that event is all that
  // happens here; "play" is also posted to the player page, after a "progress" event with the
  // message "explicit-play".
  if (type == "play" || type == "next") {
    const bool play = type == "play";
    auto event = clear_fired_and_copy_status(app, play ? "progress" : "next", play ? "explicit-play" : nullptr);
    if (!event) return done(fail(event.error()));
    // Empty when no player is open; post_command then finds no label either and answers success.
    if (*event) emit_player_event(app, **event);
    if (!play) return done({});
    return post_command(app, std::move(command), false, std::move(done));
  }
  if (type == "pause" || type == "seek" || type == "downloadSource" || type == "intro")
    return post_command(app, std::move(command), type == "intro", std::move(done));
  if (type == "close") {
    std::optional<std::string> message;
    // A message that is not a string is ignored, and the player closes without one.
    if (command.contains("message") && command["message"].is_string()) message = command["message"].get<std::string>();
    // These three reasons mean that another player follows, so the sleep timer has to survive the
    // close. "next-episode" gives keep_timer true and cancel_timer false; a close without a
    // message cancels the timer. The value is worked out before message is moved away.
    const bool keep_timer = message && (*message == "next-episode" || *message == "episode-change" ||
                                        *message == "hoster-change");
    return close_player_session(app, std::move(message), !keep_timer, std::move(done));
  }
  if (type == "sleepTimer") return done(set_sleep_timer(app, command["minutes"].get<std::int64_t>()));
  if (type == "fullscreen") return toggle_fullscreen(app, std::move(done));
  if (type == "nextPreview") return show_next_preview(app, std::move(checked->record), std::move(done));
  // Party status is the fall-through case, so any further type that check_player_command lets pass
  // needs its own branch above this line.
  return show_party_status(app, std::move(checked->record), std::move(done));
}

}  // namespace tovel::player

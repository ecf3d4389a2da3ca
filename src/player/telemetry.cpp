// handle_player_telemetry: every field of a report is the page's, and any frame
// of the page (an ad frame too) may send one. A report can change the election,
// the last status, the navigation lock and the sleep timer's firing, and ask for
// the control actions; nothing it names is fetched, opened or stored.
#include <cmath>

#include "app/desktop_state.hpp"
#include "player/json_text.hpp"
#include "player/lifecycle.hpp"
#include "player/sleep_timer.hpp"
#include "player/telemetry.hpp"

namespace tovel::player {
namespace {

// A missing key reads as null, and so does any key of a report that is not an object, so callers
// need to test the type of the value alone.
Json field(const Json& event, const char* key) { return event.contains(key) ? event[key] : Json(); }

bool valid_seconds(const Json& value) {
  if (!value.is_number()) return false;
  const double v = value.get<double>();
  return std::isfinite(v) && v >= 0 && v <= 86400;
}

// Expects the player lock to be released. Each branch hands the completion on or calls it, so a
// control report with an unknown action is answered too.
void run_control(Application& app, const std::string& action, Json minutes, const Json& event, Completion done) {
  if (action == "play" || action == "pause" || action == "next" || action == "fullscreen")
    return run_player_command(app, Json{{"type", action}}, std::move(done));
  if (action == "sleepTimer")
    return run_player_command(app, Json{{"type", "sleepTimer"}, {"minutes", std::move(minutes)}}, std::move(done));
  if (action == "close") return close_player_session(app, std::nullopt, true, std::move(done));
  if (action == "download") {
    emit_player_event(app, Json{{"type", "download"},
                                {"sessionId", field(event, "sessionId")},
                                {"position", field(event, "position")},
                                {"duration", field(event, "duration")}});
    return done({});
  }
  done(fail("Unbekannte Player-Aktion."));
}

}  // namespace

bool is_decoding_long_video(const Json& event) {
  const Json duration = field(event, "duration");
  const Json frames = field(event, "decodedFrames");
  if (!duration.is_number() || !frames.is_number()) return false;
  const double d = duration.get<double>();
  const double f = frames.get<double>();
  return std::isfinite(d) && d >= 600 && d <= 86400 && std::isfinite(f) && f > 0;
}

void handle_player_telemetry(Application& app, std::string caller, Json event, Completion done) {
  if (!done) done = [](Result<void>) {};
  if (compact(event).size() > kMaxTelemetryBytes) return done(fail(kTelemetryTooLarge));
  auto& desk = app.state<DesktopState>();
  auto player = desk.player.lock();
  if (!player) return done(fail(kPlayerLockPoisoned));
  // Every answer is given with the locks released.
  auto answer = [&](Result<void> result) {
    // session refers into the locked record, so nothing may use it once the lock is released here.
    player.reset();
    done(std::move(result));
  };
  auto& session = **player;
  if (!session) return answer(fail("Keine aktive Sitzung."));
  const Json session_id = field(event, "sessionId");
  if (caller != session->label || !session_id.is_string() || session_id != session->options.session_id)
    return answer(fail("Veraltete Player-Sitzung."));
  // Removed before the report is stored or passed on, so a page cannot hand this message to the
  // listeners of player events.
  if (event.contains("message") && event["message"] == "explicit-play") event.erase("message");
  const Json type_value = field(event, "type");
  if (!type_value.is_string()) return answer(fail("Ungültige Telemetrie."));
  const std::string type = type_value;

  if (type == "control") {
    const Json action = field(event, "action");
    Json minutes = field(event, "minutes");
    player.reset();
    return run_control(app, action.is_string() ? action.get<std::string>() : "", std::move(minutes), event,
                       std::move(done));
  }
  if (type == "downloadSource") {
    const Json media = field(event, "mediaId");
    const Json request = field(event, "requestId");
    // Passed on for the elected video alone, with a request id of 1 to 64 bytes. A report that
    // fails this test is dropped but still answered as a success.
    const bool forward = field(event, "selected") == true && media.is_string() && media == session->media_id &&
                         request.is_string() && !request.get_ref<const std::string&>().empty() &&
                         request.get_ref<const std::string&>().size() <= 64;
    player.reset();
    if (forward) emit_player_event(app, event);
    return answer({});
  }
  const bool status = type == "ready" || type == "progress" || type == "ended";
  if (!status && type != "error") return answer(fail("Unbekannte Telemetrie."));

  if (status) {
    if (!valid_seconds(field(event, "position")) || !valid_seconds(field(event, "duration")))
      return answer(fail("Ungültige Zeitangabe."));
    const Json score_value = field(event, "mediaScore");
    double score = 0;
    if (score_value.is_number()) {
      score = score_value.get<double>();
      if (!std::isfinite(score) || score < 0) return answer(fail("Ungültiges Videoformat."));
    }
    const Json media_value = field(event, "mediaId");
    const std::string media_id = media_value.is_string() ? media_value.get<std::string>() : "";
    const bool ready = type == "ready";
    const bool selected = field(event, "selected") == true;
    bool accept = false;
    // Decides whose reports count. The elected video is accepted even when its score falls. While
    // no id is elected, a score at least as high as the last one wins, and the initial -1 lets the
    // first report through. Once an id is elected, another video gets in with "ready" alone:
    // against a score of 50, a "progress" with 90 is ignored, a "ready" with 50 takes over, and a
    // "ready" with 40 needs "selected".
    if (media_id == session->media_id) {
      accept = true;
    } else if (session->media_id.empty()) {
      accept = score >= session->media_score || (ready && selected);
    } else {
      accept = ready && (score >= session->media_score || selected);
    }
    // Returns before the timer part, so an "ended" from a video that was not elected does not fire
    // the end-of-episode mode.
    if (!accept) return answer({});
    session->media_id = media_id;
    session->media_score = score;
    session->video_seen = true;
    if (is_decoding_long_video(event)) session->navigation_lock->store(true);
    Json stored = event;
    // A "ready" keeps the position known so far: after progress at 312 s, a "ready" reporting 0
    // leaves 312 stored. The event passed on below keeps its own position.
    if (ready) stored["position"] = field(session->last_status, "position");
    session->last_status = std::move(stored);
  }

  // The timer lock is taken while the player lock is held (player first).
  std::optional<bool> fired_state;
  if (auto timer = desk.timer.lock()) {
    SleepTimer& t = **timer;
    // The tick tests the deadline too; testing it here lets a report that arrives between two
    // passes already count as fired.
    const bool due = t.mode == SleepMode::minutes && t.deadline && desk.clock->now() >= *t.deadline;
    if ((type == "ended" && t.mode == SleepMode::end_of_episode) || due) {
      t.mode = SleepMode::off;
      t.deadline.reset();
      t.fired = true;
    }
    fired_state = t.fired;
  }
  if (!fired_state) return answer(fail(kTimerLockPoisoned));
  const bool fired = *fired_state;
  if (fired) {
    event["playing"] = false;
    session->last_status["playing"] = false;
  }
  // An "ended" is not emitted once the timer has fired; the check below sees to the expiry
  // instead. The player lock goes first, because the check takes it itself.
  if (type == "ended" && fired) {
    player.reset();
    check_sleep_deadline(app);
    return answer({});
  }
  std::optional<Json> intro;
  if (type == "ready") intro = session->intro;
  player.reset();
  check_sleep_deadline(app);
  // While the fired mark is set, each report that gets this far asks for another pause, so a page
  // that starts playing again by itself is stopped.
  if (fired) run_player_command(app, Json{{"type", "pause"}}, nullptr);
  emit_player_event(app, event);
  const bool forced = type == "ready";
  if (!intro) {
    publish_sleep_timer(app, forced);
    return answer({});
  }
  // The timer report waits for the intro command to finish; if that fails, its error is the answer
  // and no report is forced here.
  run_player_command(app, std::move(*intro), [&app, forced, done = std::move(done)](Result<void> sent) {
    if (!sent) return done(sent);
    publish_sleep_timer(app, forced);
    done({});
  });
}

}  // namespace tovel::player

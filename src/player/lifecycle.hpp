#pragma once
// The player services that the commands, the set-up step, the main-window
// events and the self-test harness call. Every operation that needs the window
// shell does that work in posted main-thread turns and answers through its
// completion (on the main thread or a task; exactly once); none blocks a
// thread, so all may be called from any thread, the main thread included.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/application.hpp"
#include "app/result.hpp"
#include "player/options.hpp"

namespace tovel::player {

using Completion = std::function<void(Result<void>)>;

inline constexpr const char* kPlayerEvent = "tovel-player-event";

// Opens `options` in a new player web view over the main window, without the
// caller check of open_player.
void open_player_window(Application& app, PlayerOptions options, Completion done);

// One player command (play, pause, seek, intro, downloadSource, close, next,
// sleepTimer, fullscreen, nextPreview, partyStatus).
void run_player_command(Application& app, Json command, Completion done);

// Arms (-1 end of episode, 1 to 180 minutes) or switches off (0) the sleep timer.
Result<void> set_sleep_timer(Application& app, std::int64_t minutes);

// One report of the page of the player web view labelled `caller`.
void handle_player_telemetry(Application& app, std::string caller, Json event, Completion done);

// Takes the active session away, closes its web view, restores the main window
// and reports "closed".
void close_player_session(Application& app, std::optional<std::string> message, bool cancel_timer,
                          Completion done = nullptr);

// Sends `payload` to the main web view as tovel-player-event, then appends it to
// the test event log when TOVEL_TEST_EVENT_LOG names one. Safe under any lock.
void emit_player_event(Application& app, const Json& payload);

// A window-shell result as the player answers it: success, or the shell's text.
Result<void> shell_error_text(const Result<void>& result);

// The 250 ms sleep-timer tick; arms itself again after every pass until the process ends.
void sleep_timer_tick(Application& app);

}  // namespace tovel::player

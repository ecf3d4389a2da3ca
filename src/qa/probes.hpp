#pragma once
// The probes the fixture cases use to watch the real player. Each runs inside
// the runner's task: state is copied under one lock at a time, shell calls hop
// to the main thread, every wait is a runtime timer.
#include <string>

#include "qa/await.hpp"

namespace tovel::qa {

inline constexpr milliseconds kPollInterval{100};
inline constexpr int kStatusPolls = 300;
inline constexpr int kPausedPolls = 100;
// Shorter than the shell's own 10 s watchdog, so these limits answer first.
inline constexpr milliseconds kAnswerLimit{5000};

// Evaluates `script` in the active player web view and answers its completion value.
asio::awaitable<Result<Json>> eval_in_player(Harness& harness, std::string script);

// Polls the session's last status until accepts_player_status takes it.
asio::awaitable<Result<Json>> wait_player_status(Harness& harness, bool playing, double min_position);

// Polls until the sleep timer has fired and the page's video reports paused.
asio::awaitable<Result<void>> wait_video_paused(Harness& harness);

// Compares the player page's size with the main window's client area and logs it.
asio::awaitable<Result<void>> check_player_viewport(Harness& harness);

// Copies of the shared player state, each taken under its lock alone.
Result<std::optional<std::string>> player_label(Application& app);
Result<std::optional<Json>> player_status(Application& app);

// Evaluates `script` in the web view `label` and waits for the answer text;
// `timeout` and `closed` are the texts for a missing answer.
asio::awaitable<Result<std::string>> evaluate_waiting(Harness& harness, std::string label, std::string script,
                                                      const char* timeout, const char* closed);

}  // namespace tovel::qa

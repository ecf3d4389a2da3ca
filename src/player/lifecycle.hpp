#pragma once
// The player's parts that the set-up step and the main-window events call.
#include <optional>
#include <string>

#include "app/application.hpp"
#include "app/result.hpp"

namespace tovel::player {

// The 250 ms sleep-timer tick; runs on the asynchronous runtime until the process ends.
void sleep_timer_tick(Application& app);

// Takes the active session away, closes its web view, restores the main window
// and reports "closed". Any thread.
Result<void> close_player_session(Application& app, std::optional<std::string> message, bool cancel_timer);

}  // namespace tovel::player

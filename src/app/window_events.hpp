#pragma once
// The main window's events: a resize keeps an open player covering the window,
// and a close request during playback closes the player instead. Main thread.
#include <string_view>

#include "app/application.hpp"
#include "shell/shell.hpp"

namespace tovel {

// Answers true when the close request is cancelled.
bool on_main_window_event(Application& app, std::string_view window_label, const shell::WindowEvent& event);

}  // namespace tovel

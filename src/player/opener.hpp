#pragma once
// The hooks of a player web view and the no-video watchdog. Main thread unless
// said otherwise.
#include <string_view>

#include "app/application.hpp"
#include "player/session.hpp"

namespace tovel::player {

inline constexpr const char* kNoVideo = "Kein Video erkannt. Nächste Quelle wird geprüft.";
inline constexpr const char* kFilterUnavailableLine =
    "Tovel: optionaler Netzwerkfilter nicht verfügbar; Wiedergabe wird fortgesetzt.";

// Navigations of every frame: "about:blank" and "about:srcdoc", or http(s)
// addresses of no listed ad host. Pure.
bool allow_player_navigation(std::string_view url);

// A main-frame answer is taken only while the navigation lock is open.
bool allow_player_response(const NavigationLock& lock);

// A finished load re-sends the stored intro, then the next preview, then the sleep timer.
void on_player_page_load(Application& app, std::string_view label);

// One check, 15 s after an opening: no accepted media event yet reports the error event. Any thread.
void watch_for_video(Application& app, std::string label);

}  // namespace tovel::player

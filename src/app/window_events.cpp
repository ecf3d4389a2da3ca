#include "app/window_events.hpp"

#include <optional>
#include <string>

#include "app/desktop_state.hpp"
#include "app/setup.hpp"
#include "player/lifecycle.hpp"

namespace tovel {
namespace {

// The open player's label; nothing without a player or with a poisoned lock.
std::optional<std::string> open_player_label(Application& app) {
  auto guard = app.state<DesktopState>().player.lock();
  if (!guard || !**guard) return std::nullopt;
  return (**guard)->label;
}

}  // namespace

bool on_main_window_event(Application& app, std::string_view window_label, const shell::WindowEvent& event) {
  if (window_label != kMainLabel) return false;
  switch (event.kind) {
    case shell::WindowEventKind::resized:
      if (auto label = open_player_label(app)) (void)app.shell().set_web_view_bounds(*label, {0, 0}, event.inner_size);
      return false;
    case shell::WindowEventKind::close_requested:
      if (!open_player_label(app)) return false;
      // The close finishes in a later main-thread turn; its answer is not needed here.
      player::close_player_session(app, std::string("window-close"), true);
      return true;
  }
  return false;
}

}  // namespace tovel

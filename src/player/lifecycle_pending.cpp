// Stand-ins until the player lands: the tick has no work and no session can exist.
#include "player/lifecycle.hpp"

namespace tovel::player {

void sleep_timer_tick(Application&) {}

Result<void> close_player_session(Application&, std::optional<std::string>, bool) { return {}; }

}  // namespace tovel::player

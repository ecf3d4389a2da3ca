#pragma once
#include "app/command.hpp"

namespace tovel::player {

// Tasks.
void open_player(Application& app, Invocation call, Reply reply);
void player_command(Application& app, Invocation call, Reply reply);
void player_telemetry(Application& app, Invocation call, Reply reply);

}  // namespace tovel::player

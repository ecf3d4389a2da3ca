#pragma once
#include "app/command.hpp"

namespace tovel::player {

// Tasks.
void open_player(Application& app, Invocation call, Reply reply);
void player_command(Application& app, Invocation call, Reply reply);
void player_telemetry(Application& app, Invocation call, Reply reply);

// The argument reader of open_player's `options`, run before the caller gate:
// nothing, or the JSON reader's text for the bridge's argument error.
Result<void> read_options_argument(const Json& value);

}  // namespace tovel::player

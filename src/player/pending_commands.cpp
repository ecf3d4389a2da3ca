/*
 * Answers each player command with a failure and does nothing else; the first two give a different
 * text to callers from_main rejects.
 */
#include "player/commands.hpp"

namespace tovel::player {

void open_player(Application&, Invocation call, Reply reply) { reply(fail(from_main(call) ? kNotYetAvailable : kNotAllowed)); }
void player_command(Application&, Invocation call, Reply reply) { reply(fail(from_main(call) ? kNotYetAvailable : kNotAllowed)); }
void player_telemetry(Application&, Invocation, Reply reply) { reply(fail(kNotYetAvailable)); }

}  // namespace tovel::player

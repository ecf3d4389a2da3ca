/*
 * Connects the bridge's player tasks to the functions that do the work, moving the arguments out
 * of the call and wrapping the reply so that the outcome of the work answers it.
 */
#include "player/commands.hpp"

#include <memory>

#include "player/lifecycle.hpp"

namespace tovel::player {
namespace {

// The shared pointer lets the closure be copied even if Reply cannot be, with the copies sharing
// one Reply. Success answers JSON null, failure the error text.
Completion answer_with(Reply reply) {
  auto shared = std::make_shared<Reply>(std::move(reply));
  return [shared](Result<void> result) {
    (*shared)(result ? CommandResult(Json(nullptr)) : CommandResult(fail(result.error())));
  };
}

}  // namespace

// Parses only to learn the error; open_player parses the options again.
Result<void> read_options_argument(const Json& value) {
  auto options = read_player_options(value);
  if (!options) return fail(options.error());
  return {};
}

void open_player(Application& app, Invocation call, Reply reply) {
  auto options = read_player_options(call.args["options"]);
  if (!options) return reply(fail(options.error()));  // the dispatcher has refused these already
  if (!from_main(call)) return reply(fail(kNotAllowed));
  open_player_window(app, std::move(*options), answer_with(std::move(reply)));
}

void player_command(Application& app, Invocation call, Reply reply) {
  if (!from_main(call)) return reply(fail(kNotAllowed));
  run_player_command(app, std::move(call.args["command"]), answer_with(std::move(reply)));
}

void player_telemetry(Application& app, Invocation call, Reply reply) {
  handle_player_telemetry(app, std::move(call.label), std::move(call.args["event"]), answer_with(std::move(reply)));
}

}  // namespace tovel::player

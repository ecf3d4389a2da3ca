/*
 * An atomic flag in the state lets the first answer through and drops later ones; a Reply
 * destroyed unanswered sends an error itself.
 */
#include "app/command.hpp"

namespace tovel {

struct Reply::State {
  std::function<void(CommandResult)> respond;
  std::atomic<bool> answered{false};
};

Reply::Reply(std::function<void(CommandResult)> respond) : state_(std::make_shared<State>()) {
  state_->respond = std::move(respond);
}

Reply::~Reply() {
  if (state_ && !state_->answered.load()) (*this)(fail("Befehl wurde ohne Antwort beendet."));
}

void Reply::operator()(CommandResult result) {
  // Testing and setting in one step keeps two threads from both answering.
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->respond) state_->respond(std::move(result));
}

}  // namespace tovel

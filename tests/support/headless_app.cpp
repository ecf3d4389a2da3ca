/*
 * Builds context, states, runtime and application around a headless shell, and turns the
 * asynchronous dispatcher into a blocking call. call() hands the command over, then runs the
 * shell's loop until the reply has been posted back or the limit passes.
 */
#include "support/headless_app.hpp"

#include <memory>
#include <stdexcept>

namespace tovel::testing {

HeadlessApp::HeadlessApp() : context_(context::build_generated_context()) {
  auto client = net::make_shared_client();
  if (!client) throw std::runtime_error(client.error());
  register_states(states_, std::move(*client));
  runtime_ = std::make_unique<Runtime>(8, 16);
  app_ = std::make_unique<Application>(context_, shell_, *runtime_, states_);
}

// The runtime stops first, so the drain comes after the jobs' last posts.
HeadlessApp::~HeadlessApp() {
  runtime_->shutdown();
  shell_.drain();
}

CommandResult HeadlessApp::call(const std::string& label, const std::string& command, const Json& args,
                                std::chrono::milliseconds limit) {
  // Shared with the reply callback, which may still run after a timeout has ended this call.
  auto answer = std::make_shared<std::optional<CommandResult>>();
  shell::CommandCall call{command, args, label, [this, answer](CommandResult result) {
                            shell_.post_main([answer, result = std::move(result)]() mutable { *answer = std::move(result); });
                          }};
  if (!dispatch_command(*app_, std::move(call))) return fail("Unbekannter Befehl.");
  if (!shell_.run_until([&] { return answer->has_value(); }, limit)) return fail("Keine Antwort in der Zeit.");
  return std::move(**answer);
}

}  // namespace tovel::testing

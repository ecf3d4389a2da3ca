/*
 * Supplies the surroundings of a transfer, using one shared default environment and the real clock
 * wherever nothing was injected.
 */
#include "downloads/media_environment.hpp"

#include <thread>

#include "downloads/transfer_context.hpp"

namespace tovel::downloads {

const MediaEnvironment& media_environment(const TransferContext& ctx) {
  // Built once, on first use, and const, so transfers on several threads can share it.
  static const MediaEnvironment real;
  return ctx.environment ? *ctx.environment : real;
}

std::chrono::steady_clock::time_point clock_now(const MediaEnvironment& env) {
  return env.clock.now ? env.clock.now() : std::chrono::steady_clock::now();
}

void clock_sleep(const MediaEnvironment& env, std::chrono::milliseconds duration) {
  if (env.clock.sleep_for) env.clock.sleep_for(duration);
  else std::this_thread::sleep_for(duration);
}

}  // namespace tovel::downloads

/*
 * Answers each of the four download commands with an error, kNotYetAvailable when from_main
 * accepts the call and kNotAllowed otherwise; the application object is not touched.
 */
#include "downloads/commands.hpp"

namespace tovel::downloads {
namespace {
CommandResult pending(const Invocation& call) { return fail(from_main(call) ? kNotYetAvailable : kNotAllowed); }
}  // namespace

CommandResult download_start(Application&, const Invocation& call) { return pending(call); }
CommandResult download_list(Application&, const Invocation& call) { return pending(call); }
CommandResult download_open(Application&, const Invocation& call) { return pending(call); }
CommandResult download_remove(Application&, const Invocation& call) { return pending(call); }

}  // namespace tovel::downloads

/*
 * Answers the three update commands at once without touching the application: a caller accepted by
 * from_main gets kNotYetAvailable, any other gets kNotAllowed.
 */
#include "updater/commands.hpp"

namespace tovel::updater {

void check_update(Application&, Invocation call, Reply reply) { reply(fail(from_main(call) ? kNotYetAvailable : kNotAllowed)); }
void download_update(Application&, Invocation call, Reply reply) { reply(fail(from_main(call) ? kNotYetAvailable : kNotAllowed)); }
void install_update(Application&, Invocation call, Reply reply) { reply(fail(from_main(call) ? kNotYetAvailable : kNotAllowed)); }

}  // namespace tovel::updater

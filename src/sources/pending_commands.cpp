/*
 * Both commands answer at once with a failure, its text chosen by whether from_main accepts the
 * call.
 */
#include "sources/commands.hpp"

namespace tovel::sources {

void fetch_source(Application&, Invocation call, Reply reply) { reply(fail(from_main(call) ? kNotYetAvailable : kNotAllowed)); }
void fetch_cover(Application&, Invocation call, Reply reply) { reply(fail(from_main(call) ? kNotYetAvailable : kNotAllowed)); }

}  // namespace tovel::sources

/*
 * Answers the profile and token calls without doing their work: kNotYetAvailable to main,
 * kNotAllowed to others. It defines the same functions as commands.cpp, so a program links one or
 * the other.
 */
#include "profile/commands.hpp"

namespace tovel::profile {

void profile_read(Application&, Invocation call, Reply reply) { reply(fail(from_main(call) ? kNotYetAvailable : kNotAllowed)); }
void profile_write(Application&, Invocation call, Reply reply) { reply(fail(from_main(call) ? kNotYetAvailable : kNotAllowed)); }
void token_store(Application&, Invocation call, Reply reply) { reply(fail(from_main(call) ? kNotYetAvailable : kNotAllowed)); }
void token_read(Application&, Invocation call, Reply reply) { reply(fail(from_main(call) ? kNotYetAvailable : kNotAllowed)); }
void token_delete(Application&, Invocation call, Reply reply) { reply(fail(from_main(call) ? kNotYetAvailable : kNotAllowed)); }

}  // namespace tovel::profile

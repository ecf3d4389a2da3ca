/*
 * Refuses every call, with an error chosen by the calling web view.
 */
#include "anilist/commands.hpp"

namespace tovel::anilist {

void open_anilist_page(Application&, Invocation call, Reply reply) { reply(fail(from_main(call) ? kNotYetAvailable : kNotAllowed)); }

}  // namespace tovel::anilist

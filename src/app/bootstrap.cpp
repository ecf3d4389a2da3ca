/*
 * Answers from constants alone, without using the application; the caller is checked first.
 */
#include "app/bootstrap.hpp"

namespace tovel {

CommandResult bootstrap(Application&, const Invocation& call) {
  if (!from_main(call)) return fail(kNotAllowed);
  return Json{{"serverUrl", ""}, {"token", ""}, {"capabilities", {{"partyStatus", true}}}};
}

}  // namespace tovel

/*
 * Answers the platform, support flag and configured application version as JSON, and refuses
 * callers that from_main does not accept.
 */
#include "updater/commands.hpp"

namespace tovel::updater {

CommandResult update_info(Application& app, const Invocation& call) {
  if (!from_main(call)) return fail(kNotAllowed);
  Json info = Json::object();  // keys in ascending order
  info["platform"] = "linux";
  info["supported"] = true;
  info["version"] = app.context().identity.version;
  return info;
}

}  // namespace tovel::updater

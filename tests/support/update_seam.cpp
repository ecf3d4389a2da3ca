#include "support/update_seam.hpp"

#include <cstdlib>

#include "updater/state.hpp"

namespace tovel::testing {

void apply_update_seam_from_environment(Application& app) {
  updater::UpdaterSeam seam;
  if (const char* value = std::getenv("TOVEL_INVOKE_UPDATE_CONNECT_TO"); value && *value) seam.connect_to = {value};
  if (const char* value = std::getenv("TOVEL_INVOKE_UPDATE_CA_FILE"); value && *value) seam.ca_file = value;
  if (const char* value = std::getenv("TOVEL_INVOKE_UPDATE_PUBKEY"); value && *value) seam.pubkey = value;
  app.state<updater::UpdaterState>().set_seam(std::move(seam));
}

}  // namespace tovel::testing

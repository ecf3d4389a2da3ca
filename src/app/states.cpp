/*
 * Creates one instance of each state and gives it to the registry; the HTTP client is moved into
 * DesktopState, which the other two do not receive.
 */
#include "app/states.hpp"

#include "app/desktop_state.hpp"
#include "downloads/state.hpp"
#include "updater/state.hpp"

namespace tovel {

void register_states(StateRegistry& registry, net::HttpClient shared_client) {
  registry.manage(std::make_shared<updater::UpdaterState>());
  registry.manage(std::make_shared<downloads::DownloadState>());
  registry.manage(std::make_shared<DesktopState>(std::move(shared_client)));
}

}  // namespace tovel

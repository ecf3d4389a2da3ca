#pragma once
#include "app/state_registry.hpp"
#include "net/http_client.hpp"

namespace tovel {

// Registers UpdaterState, DownloadState and DesktopState, in this order, once each.
void register_states(StateRegistry& registry, net::HttpClient shared_client);

}  // namespace tovel

#pragma once
// Test binaries only: points the updater of a headless application at a
// loopback fixture for the update host, from variables of tovel-invoke's
// environment (the shipped program has no such code):
//   TOVEL_INVOKE_UPDATE_CONNECT_TO  "host:443:127.0.0.1:port" (CURLOPT_CONNECT_TO)
//   TOVEL_INVOKE_UPDATE_CA_FILE     the fixture's certificate as the only trust anchor
//   TOVEL_INVOKE_UPDATE_PUBKEY      base64 of a minisign public-key file made by the test
#include "app/application.hpp"

namespace tovel::testing {

void apply_update_seam_from_environment(Application& app);

}  // namespace tovel::testing

// Prints the script open_player injects into every frame for the given options:
//   tovel-player-script OPTIONS-JSON [--fired]
// --fired composes it as for a sleep timer that had already fired (pause suffix).
// The browser tests run these exact bytes in Chromium.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "adblock/ad_hosts.hpp"
#include "player/options.hpp"
#include "player/page_script.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--fired") != 0)) {
    std::cerr << "usage: tovel-player-script OPTIONS-JSON [--fired]\n";
    return 2;
  }
  const auto json = tovel::Json::parse(argv[1], nullptr, false);
  if (json.is_discarded()) {
    std::cerr << "options are not JSON\n";
    return 2;
  }
  const auto options = tovel::player::read_player_options(json);
  if (!options) {
    std::cerr << options.error() << "\n";
    return 2;
  }
  const std::string script = tovel::player::compose_player_script(
      *options, tovel::player::stored_page_pieces(), tovel::adblock::ad_hosts_script(), argc == 3);
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}

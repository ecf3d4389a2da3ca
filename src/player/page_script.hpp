#pragma once
// The script injected into every frame of a player web view, composed once per
// opening from the configuration, the stored page pieces and the ad-host line.
// Pure; any thread.
#include <string>
#include <string_view>

#include "player/options.hpp"

namespace tovel::player {

// The page pieces, each exactly as stored (CR LF line ends inside).
struct PagePieces {
  std::string_view optional_init;  // web/public/player-optional-init.js
  std::string_view ads;            // web/public/player-ads.js
  std::string_view overlay;        // web/player-page/overlay.js
  std::string_view bridge;         // web/public/player-bridge.js
};

// The pieces the build carries.
PagePieces stored_page_pieces();

// "window.__tovelRunOptional(" name ",()=>{\n" script "\n});\n"
std::string wrap_optional_script(std::string_view name, std::string_view script);

// {"command":{"type":"pause"},"tovelSession":id}
std::string pause_envelope(std::string_view session_id);

// The whole injected script; `paused` appends the pause the fired sleep timer asks for.
std::string compose_player_script(const PlayerOptions& options, const PagePieces& pieces,
                                  std::string_view ad_hosts_line, bool paused);

}  // namespace tovel::player

/*
 * Builds the text of the script a player page runs, by joining stored pieces with JSON made from
 * the options. The pieces are views into data linked into the program, and compose_player_script
 * copies them into one string in a fixed order. Values from outside enter only through compact,
 * which quotes and escapes them.
 */
#include "player/page_script.hpp"

#include "player/json_text.hpp"

// Each pair marks the first byte of a piece and the byte after its last. The length comes from
// their distance, so no terminating zero is needed, and the views stay valid for the whole run.
extern "C" const char tovel_piece_optional_init_begin[], tovel_piece_optional_init_end[];
extern "C" const char tovel_piece_ads_begin[], tovel_piece_ads_end[];
extern "C" const char tovel_piece_overlay_begin[], tovel_piece_overlay_end[];
extern "C" const char tovel_piece_bridge_begin[], tovel_piece_bridge_end[];

namespace tovel::player {
namespace {

std::string_view span(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

PagePieces stored_page_pieces() {
  return {span(tovel_piece_optional_init_begin, tovel_piece_optional_init_end),
          span(tovel_piece_ads_begin, tovel_piece_ads_end), span(tovel_piece_overlay_begin, tovel_piece_overlay_end),
          span(tovel_piece_bridge_begin, tovel_piece_bridge_end)};
}

std::string wrap_optional_script(std::string_view name, std::string_view script) {
  std::string out = "window.__tovelRunOptional(";
  out += compact(Json(std::string(name)));
  out += ",()=>{\n";
  out += script;
  // The line break before the closing bracket matters: if the script ended in a // comment, the
  // bracket would otherwise become part of it.
  out += "\n});\n";
  return out;
}

std::string pause_envelope(std::string_view session_id) {
  return compact(Json{{"command", {{"type", "pause"}}}, {"tovelSession", std::string(session_id)}});
}

std::string compose_player_script(const PlayerOptions& options, const PagePieces& pieces,
                                  std::string_view ad_hosts_line, bool paused) {
  std::string out;
  out.reserve(ad_hosts_line.size() + pieces.optional_init.size() + pieces.ads.size() + pieces.overlay.size() +
              pieces.bridge.size() + 4096);
  out += "window.__TOVEL_CONFIG__=";
  out += compact(player_options_json(options));
  out += ";\n";
  // This piece stays ahead of the two wrapped ones, which call window.__tovelRunOptional as soon
  // as they run.
  out += pieces.optional_init;
  out += "\n";
  out += ad_hosts_line;
  out += "\n";
  out += wrap_optional_script("cosmetic", pieces.ads);
  out += "\n";
  out += wrap_optional_script("overlay", pieces.overlay);
  out += "\n";
  out += pieces.bridge;
  if (paused) {
    // The leading semicolon ends the bridge's last statement in case it has none of its own.
    out += ";window.postMessage(";
    out += pause_envelope(options.session_id);
    out += ",'*');";
  }
  return out;
}

}  // namespace tovel::player

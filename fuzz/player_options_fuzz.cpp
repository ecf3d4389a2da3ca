// The open_player argument reader, the player address rule and the checks of
// the commands a page sends to the player.
#include "fuzz_input.hpp"
#include "player/command_rules.hpp"
#include "player/options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovel::fuzz::as_text(data, size);
  (void)tovel::player::check_player_url(text);
  const tovel::Json value = tovel::Json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  if (const auto options = tovel::player::read_player_options(value)) {
    if (tovel::player::check_player_fields(*options) && tovel::player::check_player_url(options->url))
      (void)tovel::player::player_options_json(*options).dump();
  }
  (void)tovel::player::read_accent(value);
  if (const auto command = tovel::player::check_player_command(value)) {
    (void)command->record.dump();
    // The window title is made from a checked party status only.
    if (command->type == "partyStatus") (void)tovel::Json(tovel::player::party_title("Folge 1", command->record)).dump();
  }
  (void)tovel::player::check_request_id(value);
  if (const auto label = tovel::player::check_party_label(value, 40)) (void)tovel::Json(*label).dump();
  return 0;
}

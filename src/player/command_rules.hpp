#pragma once
// Field checks of the player commands and the window title of a watch party.
// Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace tovel::player {

inline constexpr const char* kInvalidCommand = "Ungültiger Player-Befehl.";
inline constexpr const char* kUnknownCommand = "Unbekannter Player-Befehl.";

// A command that passed its checks: its type and, for nextPreview and
// partyStatus, the record rebuilt from the checked fields (else the command as received).
struct CheckedCommand {
  std::string type;
  Json record;
};
Result<CheckedCommand> check_player_command(const Json& command);

// 1 to 64 bytes of A–Z, a–z, 0–9, "-" and "_".
bool check_request_id(const Json& value);

// A party label of at most `limit` characters, trimmed; nothing when refused.
std::optional<std::string> check_party_label(const Json& value, std::size_t limit);

// The main window's title for a party status record, given the episode title.
std::string party_title(std::string_view episode_title, const Json& status);

}  // namespace tovel::player

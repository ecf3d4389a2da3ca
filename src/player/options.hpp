#pragma once
// The argument record of open_player and the address rule a player page (and
// every provider page that fetch_source reads) must pass. Pure; any thread.
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "net/url.hpp"

namespace tovel::player {

enum class Accent { mono, mint, blue, violet, amber };

struct PlayerOptions {
  std::string url;
  std::string session_id;
  double resume_at = 0;
  std::string title;
  Accent accent = Accent::mono;
  bool is_tv = false;
};

inline constexpr std::size_t kMaxPlayerUrlBytes = 16384;
inline constexpr std::size_t kMaxSessionIdBytes = 200;
inline constexpr std::size_t kMaxTitleBytes = 500;
inline constexpr double kMaxResumeAt = 86400;

inline constexpr const char* kPlayerUrlTooLong = "Player-Adresse zu lang.";
inline constexpr const char* kInvalidPlayerUrl = "Ungültige Player-Adresse.";
inline constexpr const char* kSourceAddressRefused = "Quellenadresse ist nicht freigegeben.";
inline constexpr const char* kSourcePathRefused = "Quellenpfad ist nicht freigegeben.";
inline constexpr const char* kInvalidPlayerSession = "Ungültige Player-Sitzung.";

// Never fails: "mint", "blue", "violet", "amber" (exact bytes) select that accent, anything else mono.
Accent read_accent(const Json& value);
std::string_view accent_name(Accent accent);

// Object form by key (other keys skipped), array form by position (4 to 6
// elements). The error is the JSON reader's English text, for the command
// bridge's argument error.
Result<PlayerOptions> read_player_options(const Json& value);

// The parsed, normalised address, or the rule's German message.
Result<net::Url> check_player_url(std::string_view address);

// Byte limits of sessionId and title and the range of resumeAt: nothing or
// "Ungültige Player-Sitzung.".
Result<void> check_player_fields(const PlayerOptions& options);

// The record for the player page, keys in declared order.
OrderedJson player_options_json(const PlayerOptions& options);

}  // namespace tovel::player

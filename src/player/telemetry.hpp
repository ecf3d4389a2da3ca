#pragma once
// Limits and rules of the player page's reports.
#include <cstddef>

#include "app/result.hpp"

namespace tovel::player {

inline constexpr std::size_t kMaxTelemetryBytes = 8192;
inline constexpr const char* kTelemetryTooLarge = "Telemetrie zu groß.";
// A raw message of a player view longer than this is refused before it is
// parsed: the page's writer is compact, so no report within the limit above is lost.
inline constexpr std::size_t kMaxPlayerMessageBytes = 16384;

// `duration` from 600 to 86400 s and decoded frames: a long video that plays.
bool is_decoding_long_video(const Json& event);

}  // namespace tovel::player

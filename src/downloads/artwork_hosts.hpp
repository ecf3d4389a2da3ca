#pragma once
// Hosts of the artwork services whose addresses a title record may carry; the
// web interface's artwork rules use the same two.
#include <string_view>

namespace tovel::downloads {

inline constexpr std::string_view kMetahubHost = "images.metahub.space";
inline constexpr std::string_view kCinemetaHost = "v3-cinemeta.strem.io";

}  // namespace tovel::downloads

#pragma once
// The checks of a download request as plain functions on JSON values.
#include <cstdint>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "net/url.hpp"

namespace tovel::downloads {

inline constexpr std::size_t kMaxRequestBytes = 65536;
inline constexpr std::size_t kMaxAnimeBytes = 40000;

// What a request holds once checked; `anime` is rebuilt from the checked members only.
struct CheckedRequest {
  Json anime;
  std::uint32_t season = 0;
  std::uint32_t episode = 0;
  std::string audio;
  net::Url source;
  std::optional<net::Url> referer;
  std::string kind;
  std::optional<std::string> episode_title;
};

// The size bound on the compact encoding of the whole request.
Result<void> check_request_size(const Json& request);
// Every check after the profile folder, in order; the first failure's text.
Result<CheckedRequest> check_download_fields(const Json& request);

bool valid_backdrop(const Json& value);
bool valid_artwork_meta_url(std::string_view text);
bool valid_audio(const Json& value);
bool valid_season_map(const Json& object);
Result<net::Url> check_referer(const Json& value);
Result<std::string> check_episode_title(const Json& value);

}  // namespace tovel::downloads

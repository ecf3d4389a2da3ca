#pragma once
// Which AniList pages may open in the user's browser. Pure; any thread.
#include <string>
#include <string_view>

namespace tovel::anilist {

struct AniListHosts {
  std::string web;       // AniList's web host
  std::string docs;      // AniList's documentation host
  std::string callback;  // the default account server's AniList callback address
};

// The hosts of this build (net/outside_hosts.hpp); the callback does not follow
// an account server the user has chosen.
const AniListHosts& build_hosts();

// The developer-settings page or the authentication guide exactly, or an OAuth
// authorisation address with exactly client_id, response_type "code",
// redirect_uri (the callback) and state, judged on the text as received.
bool anilist_page_allowed(std::string_view url, const AniListHosts& hosts = build_hosts());

// 16 to 512 bytes of ASCII letters, digits, "_" and "-".
bool anilist_state_valid(std::string_view state);

}  // namespace tovel::anilist

#pragma once
// What the asset scheme tovel://localhost/ answers for a request path: the
// stored web interface, or the empty stand-ins of blocked requests. Pure; any thread.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/asset_table.hpp"

namespace tovel::shell {

inline constexpr const char* kAssetScheme = "tovel";
inline constexpr const char* kAssetHost = "localhost";
inline constexpr const char* kMainPage = "tovel://localhost/index.html";

struct AssetResponse {
  int status = 200;
  std::string mime;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// "script-src 'self' <hashes>; object-src 'none'; base-uri 'none'": scripts only
// from the stored files, nothing else restricted (fetches, images, media, sockets).
std::string content_security_policy(const std::vector<std::string>& script_hashes);

// The answer for `path` (query and fragment already removed); an error text when
// the stored file cannot be read.
std::pair<AssetResponse, std::string> asset_response(const context::AssetTable& table, std::string_view csp,
                                                     std::string_view path);

}  // namespace tovel::shell

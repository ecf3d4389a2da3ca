/*
 * Answers page requests from the embedded asset table and builds the script policy sent with those
 * assets. Three fixed paths are answered first with empty bodies; other paths go through table
 * lookup and decompression. The string beside the response is the failure text and stays empty on
 * success.
 */
#include "shell/asset_scheme.hpp"

#include <array>

namespace tovel::shell {
namespace {

struct EmptyResource {
  std::string_view path;
  const char* mime;
};

// Stand-ins for blocked requests of any page, hence readable from every origin.
constexpr std::array kEmptyResources{
    EmptyResource{"/empty.js", "text/javascript"},
    EmptyResource{"/empty.css", "text/css"},
    EmptyResource{"/empty.txt", "text/plain"},
};

}  // namespace

// Hashes are inserted verbatim, so each must bring its own single quotes: 'sha256-abc' gives
// "script-src 'self' 'sha256-abc'; object-src 'none'; base-uri 'none'".
std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string policy = "script-src 'self'";
  for (const auto& hash : script_hashes) {
    policy += ' ';
    policy += hash;
  }
  policy += "; object-src 'none'; base-uri 'none'";
  return policy;
}

std::pair<AssetResponse, std::string> asset_response(const context::AssetTable& table, std::string_view csp,
                                                     std::string_view path) {
  AssetResponse response;
  // Checked before the table, so an asset with one of these paths would never be served. The match
  // is exact.
  for (const auto& empty : kEmptyResources) {
    if (path != empty.path) continue;
    response.mime = empty.mime;
    response.headers = {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}};
    return {std::move(response), {}};
  }
  const context::AssetEntry* entry = table.resolve(path.empty() ? "/" : path);
  if (!entry) return {std::move(response), "Seite nicht gefunden."};
  // When unpacking fails, the response goes back without the asset's type, body or policy header;
  // only the text tells what happened.
  auto body = context::decompress(*entry);
  if (!body) return {std::move(response), "Gespeicherte Datei beschädigt."};
  response.mime = entry->mime;
  response.body = std::move(*body);
  response.headers = {{"Content-Security-Policy", std::string(csp)}, {"Cache-Control", "no-cache"}};
  return {std::move(response), {}};
}

}  // namespace tovel::shell

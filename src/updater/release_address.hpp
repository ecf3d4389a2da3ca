#pragma once
// Release download addresses: parsing and the download-address policy.
// Pure; any thread.
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "net/url.hpp"

namespace tovel::updater {

// Accepts an absolute https address only in its normalised form (lower-case
// host, no default port, no dot segments, valid percent escapes) and refuses
// everything else; what it accepts serialises back to the same text.
Result<net::Url> parse_release_address(std::string_view text);
std::string address_text(const net::Url& url);

// The setup file on the update host: https, port 443, no user information, no
// query or fragment, path "/updates/downloads/Tovel-" … "-Setup.run" whose file
// part holds only ASCII letters, digits, ".", "_" and "-".
bool update_url_allowed(const net::Url& url, std::string_view update_host);

}  // namespace tovel::updater

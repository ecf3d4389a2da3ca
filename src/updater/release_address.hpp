#pragma once
// The download-address policy of setup files. Pure; any thread.
#include <string_view>

#include "net/url.hpp"

namespace tovel::updater {

// The setup file on the update host: https, port 443, no user information, no
// query or fragment (not even empty ones), and the normalised path
// "/updates/downloads/Tovel-" … "-Setup.run" whose file part holds only ASCII
// letters, digits, ".", "_" and "-".
bool update_url_allowed(const net::Url& url, std::string_view update_host);

}  // namespace tovel::updater

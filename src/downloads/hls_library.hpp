#pragma once
// The browser build of hls.js, embedded at build time from web/node_modules.
#include <string_view>

namespace tovel::downloads {

std::string_view hls_library();

}  // namespace tovel::downloads

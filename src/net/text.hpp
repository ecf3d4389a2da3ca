#pragma once
#include <string_view>

namespace tovel::net {

// True when the text holds a character below U+0020 or from U+007F to U+009F,
// judged on decoded characters (not bytes). False for the empty text.
bool has_control_chars(std::string_view utf8);

}  // namespace tovel::net

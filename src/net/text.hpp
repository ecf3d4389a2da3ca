#pragma once
// Character tests on UTF-8 text, judged on decoded characters (not bytes).
// Pure; any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovel::net {

// True when the text holds a character below U+0020 or from U+007F to U+009F,
// judged on decoded characters (not bytes). False for the empty text.
bool has_control_chars(std::string_view utf8);

// True when the text holds a character with the Unicode White_Space property.
bool has_white_space(std::string_view utf8);

bool valid_utf8(std::string_view bytes);

// Every invalid sequence (each maximal ill-formed subpart) becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Number of Unicode scalar values (an invalid byte counts as one).
std::size_t scalar_count(std::string_view utf8);

}  // namespace tovel::net

#pragma once
// Character tests on UTF-8 text, judged on decoded characters (not bytes).
// Pure; any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovel::net {

// True when the text holds a character below U+0020 or from U+007F to U+009F,
// judged on decoded characters (not bytes). False for the empty text.
bool has_control_chars(std::string_view utf8);

// True when the text holds a character with the Unicode White_Space property.
bool has_white_space(std::string_view utf8);

bool valid_utf8(std::string_view bytes);

// Checks `bytes` from `from` on, for text that arrives in pieces: answers how
// far it is known to be valid (its end, or where a sequence that the end cuts
// off begins, to be checked again once more bytes follow), or nothing when it
// holds an ill-formed sequence. Text is valid when the answer is its size.
std::optional<std::size_t> valid_utf8_until(std::string_view bytes, std::size_t from);

// Every invalid sequence (each maximal ill-formed subpart) becomes U+FFFD;
// valid text is handed back as it is, without a copy.
std::string lossy_utf8(std::string bytes);

// Number of Unicode scalar values (an invalid byte counts as one).
std::size_t scalar_count(std::string_view utf8);

// The value of one hexadecimal digit, or -1.
int hex_value(char c);

// application/x-www-form-urlencoded decoding of one name or value: "+" is a
// space, valid escapes are decoded, anything else stays as it is. Bytes out.
std::string form_decode(std::string_view text);

}  // namespace tovel::net

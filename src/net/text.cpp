/*
 * Walks UTF-8 one sequence at a time and builds the character tests, the validity check, the
 * repair and the count on that step. decode_at tells a good sequence from a bad one and reports in
 * both cases how far to move; that length is at least 1, so the loops that advance by it end.
 * ascii_run_end is a shortcut over plain ASCII for the check and the repair. form_decode works on
 * bytes and does not check that its output is UTF-8.
 */
#include "net/text.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

namespace tovel::net {
namespace {

// Decodes one well-formed sequence at `i`; nothing when it is ill-formed, with
// `length` set to the maximal subpart to replace.
std::optional<char32_t> decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t need = 0;
  char32_t value = 0;
  // Some lead bytes narrow the range of the byte after them: E0 and F0 raise the lower bound to
  // bar overlong forms, ED lowers the upper one to bar surrogates, and F4 does so to stay within
  // U+10FFFF. Later bytes get the full range again.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return std::nullopt;
    const unsigned char c = byte(i + k);
    if (c < low || c > high) return std::nullopt;
    low = 0x80;
    high = 0xBF;
    // For E2 82 AC the value goes 2, 2 * 64 + 2 = 130, 130 * 64 + 44 = 8364, which is U+20AC. With
    // 41 as the third byte, length stays 2 and both bytes form one bad piece.
    value = (value << 6) | (c & 0x3F);
    length = k + 1;
  }
  return value;
}

// The end of the run of ASCII bytes at `i`, 32 and then 8 bytes at a time.
std::size_t ascii_run_end(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const char* data = s.data();
  for (; i + 32 <= s.size(); i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, data + i, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & kHigh) != 0) break;
  }
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    if ((w & kHigh) != 0) break;
  }
  while (i < s.size() && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i;
}

template <class F>
bool any_char(std::string_view s, F test) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t length = 1;
    auto c = decode_at(s, i, length);
    // Ill-formed bytes are passed over untested: a lone 85 is no control character, but C2 85 is.
    if (c && test(*c)) return true;
    i += length;
  }
  return false;
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool has_control_chars(std::string_view utf8) {
  return any_char(utf8, [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

bool has_white_space(std::string_view utf8) { return any_char(utf8, white_space); }

std::optional<std::size_t> valid_utf8_until(std::string_view bytes, std::size_t from) {
  std::size_t i = from;
  while (i < bytes.size()) {
    i = ascii_run_end(bytes, i);
    if (i >= bytes.size()) break;
    std::size_t length = 1;
    if (!decode_at(bytes, i, length)) {
      // A failure that reaches the end may only be a cut. E2 82 at the end answers the position of
      // E2; E2 41 fails with length 1 and a byte to spare, so it is ill-formed.
      if (i + length >= bytes.size()) return i;
      return std::nullopt;
    }
    i += length;
  }
  return i;
}

bool valid_utf8(std::string_view bytes) { return valid_utf8_until(bytes, 0) == bytes.size(); }

std::string lossy_utf8(std::string input) {
  if (valid_utf8(input)) return input;
  const std::string_view bytes = input;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t run = ascii_run_end(bytes, i);
    if (run > i) {
      out.append(bytes.substr(i, run - i));
      i = run;
      continue;
    }
    std::size_t length = 1;
    if (decode_at(bytes, i, length)) {
      out.append(bytes.substr(i, length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += length;
  }
  return out;
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++count) {
    std::size_t length = 1;
    // Only the length matters here. E2 82 41 counts as 2, as many characters as lossy_utf8 would
    // leave.
    decode_at(utf8, i, length);
    i += length;
  }
  return count;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // Decoded bytes are not looked at again, so "%2B" yields a plus sign and not a space.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tovel::net

#include "shell/answer_json.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovel::shell {
namespace {

constexpr Json::error_handler_t kReplace = Json::error_handler_t::replace;

// A byte the writer has to look at: an escape, a control character or the
// start of a multi-byte sequence (checked for well-formedness).
bool special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// The first special byte at or after `i`, 16 bytes at a time where it can.
std::size_t plain_run_end(std::string_view s, std::size_t i) {
  const char* data = s.data();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i escaped = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, control_max), bytes);
    // The sign bit of each byte marks the bytes of 0x80 and above.
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(escaped, control), bytes));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < s.size() && !special(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}

// The length of the well-formed UTF-8 sequence at `i` (lead byte 0x80 or
// above), or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t need;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i <= need) return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    const unsigned char c = byte(i + k);
    if (c < low || c > high) return 0;
    low = 0x80;
    high = 0xBF;
  }
  return need + 1;
}

// Appends `text` quoted and escaped as the library does; false (with `out`
// left as it was) when it holds ill-formed UTF-8, which the library replaces.
bool append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  // Room for the text and a few escapes; the buffer grows by doubling beyond it.
  out.reserve(start + text.size() + text.size() / 16 + 2);
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0;;) {
    i = plain_run_end(text, i);
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = sequence_length(text, i);
      if (length == 0) {
        out.resize(start);
        return false;
      }
      i += length;  // kept as it is, part of the run
      continue;
    }
    out.append(text.data() + run, i - run);
    out += '\\';
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\t': out += 't'; break;
      case '\n': out += 'n'; break;
      case '\f': out += 'f'; break;
      case '\r': out += 'r'; break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
  return true;
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: append_integer(out, value.get<Json::number_integer_t>()); return;
    case Json::value_t::number_unsigned: append_integer(out, value.get<Json::number_unsigned_t>()); return;
    case Json::value_t::string:
      if (!append_string(out, value.get_ref<const Json::string_t&>())) out += value.dump(-1, ' ', false, kReplace);
      return;
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (!append_string(out, it.key())) out += Json(it.key()).dump(-1, ' ', false, kReplace);
        out += ':';
        append_value(out, it.value());
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    default:
      // Floating-point numbers (the library's shortest round-trip form) and the rest.
      out += value.dump(-1, ' ', false, kReplace);
  }
}

}  // namespace

std::string answer_json(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace tovel::shell

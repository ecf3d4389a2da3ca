#include "profile/strict_json.hpp"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace tovel::profile {
namespace {

// Reads JSON text straight into the value, in one pass and without recursion,
// accepting exactly what the JSON library's own strict parse accepts (a UTF-8
// byte order mark at the very start, the four whitespace bytes, a NUL byte
// after the value as the end of the text, strict UTF-8 in strings, surrogate
// pairs only in pairs, integers that fit 64 bits kept as integers, finite
// numbers only) and stopping at the first repeated key.
// Banks are stored with their members in ascending order, so each new member
// normally goes to the end of its object without a search.
class StrictReader {
 public:
  explicit StrictReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}
  StrictReader(std::string_view text, std::span<const std::string_view> collections, const ElementTaker& take,
               Elements elements)
      : at_(text.data()), end_(text.data() + text.size()), collections_(collections), take_(&take),
        drop_(elements == Elements::dropped) {}

  bool read(Json& root) {
    if (at_ != end_ && static_cast<unsigned char>(*at_) == 0xEF) {
      if (end_ - at_ < 3 || static_cast<unsigned char>(at_[1]) != 0xBB || static_cast<unsigned char>(at_[2]) != 0xBF)
        return false;
      at_ += 3;
    }
    Json* target = &root;
    while (true) {
      Json* first_inside = nullptr;
      if (!read_value(*target, first_inside)) return false;
      if (first_inside) {
        target = first_inside;
        continue;
      }
      completed(*target);
      // After a value: close what ends here, then find the next value's place.
      target = nullptr;
      while (!target) {
        skip_space();
        // As in the library, a NUL byte where a token is due ends the text.
        if (open_.empty()) return at_ == end_ || *at_ == '\0';
        if (at_ == end_) return false;
        Open& top = open_.back();
        const char c = *at_++;
        if (c == ',') {
          target = top.array ? &next_item(top) : next_member(top);
          if (!target) return false;
        } else if (c == (top.array ? ']' : '}')) {
          Json& closed = *top.container;
          open_.pop_back();
          completed(closed);
        } else {
          return false;
        }
      }
    }
  }

  // The path of the first repeated key; empty while there is none.
  const std::vector<std::string>& duplicate_path() const { return duplicate_; }

 private:
  struct Open {
    Json* container;
    bool array;
    Json::object_t::iterator last{};  // an object's newest member, whose value is being read
    bool handed_over = false;         // a collection whose elements go to the taker
  };

  // A container opened as the value of a top-level member named a collection.
  bool opens_collection() const {
    if (!take_ || open_.size() != 1 || open_[0].array) return false;
    const std::string& name = open_[0].last->first;
    return std::find(collections_.begin(), collections_.end(), name) != collections_.end();
  }

  // A value is whole: an element of a collection goes to the taker (and, when
  // dropped, leaves a null in its place).
  void completed(Json& value) {
    if (open_.empty() || !open_.back().handed_over) return;
    (*take_)(open_[0].last->first, value);
    if (drop_) value = nullptr;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  // Reads a value at the read position into `target`: a scalar whole; a
  // container that does not close at once is left open on the stack, with
  // `first_inside` set to the slot of its first element (no recursion).
  bool read_value(Json& target, Json*& first_inside) {
    skip_space();
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
      case '[': {
        const bool array = *at_++ == '[';
        target = array ? Json::value_t::array : Json::value_t::object;
        skip_space();
        if (at_ != end_ && *at_ == (array ? ']' : '}')) {
          ++at_;
          return true;
        }
        open_.push_back({&target, array, {}, opens_collection()});
        first_inside = array ? &next_item(open_.back()) : next_member(open_.back());
        return first_inside != nullptr;
      }
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        target = std::move(text);
        return true;
      }
      case 't': return literal("true", Json(true), target);
      case 'f': return literal("false", Json(false), target);
      case 'n': return literal("null", Json(nullptr), target);
      default: return read_number(target);
    }
  }

  bool literal(std::string_view word, Json value, Json& target) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    target = std::move(value);
    return true;
  }

  Json& next_item(Open& open) {
    auto& items = open.container->get_ref<Json::array_t&>();
    items.emplace_back();
    return items.back();
  }

  // Reads `"key":` and answers the new member's value slot; nothing on a syntax
  // error or a repeated key.
  Json* next_member(Open& open) {
    skip_space();
    if (at_ == end_ || *at_ != '"') return nullptr;
    std::string key;
    if (!read_string(key)) return nullptr;
    auto& object = open.container->get_ref<Json::object_t&>();
    // Past the greatest key the member goes to the end; only otherwise can the
    // key be one the object already has.
    if (object.empty() || object.rbegin()->first < key) {
      open.last = object.emplace_hint(object.end(), std::move(key), nullptr);
    } else {
      auto [it, inserted] = object.try_emplace(std::move(key));
      if (!inserted) {
        note_duplicate(std::move(key));
        return nullptr;
      }
      open.last = it;
    }
    skip_space();
    if (at_ == end_ || *at_ != ':') return nullptr;
    ++at_;
    return &open.last->second;
  }

  // The keys of the open containers below the root ("[]" for an array element),
  // then the repeated key.
  void note_duplicate(std::string key) {
    for (std::size_t i = 1; i < open_.size(); ++i) {
      const Open& parent = open_[i - 1];
      duplicate_.push_back(parent.array ? std::string("[]") : parent.last->first);
    }
    duplicate_.push_back(std::move(key));
  }

  // One UTF-8 sequence of two to four bytes at `at_` (its lead byte >= 0x80),
  // well-formed as RFC 3629 has it; answers its length, or 0.
  std::size_t utf8_sequence() const {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(at_[i]); };
    const auto left = static_cast<std::size_t>(end_ - at_);
    const unsigned char lead = byte(0);
    const auto tail = [&](std::size_t i) { return i < left && (byte(i) & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
      if (left < 2) return 0;
      const unsigned char second = byte(1);
      const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
      return second >= low && second <= high && tail(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
      if (left < 2) return 0;
      const unsigned char second = byte(1);
      const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
      return second >= low && second <= high && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
  }

  // A string from its opening quote on; the text without a copy when it holds
  // no escape.
  bool read_string(std::string& out) {
    ++at_;
    const char* start = at_;
    while (true) {
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        out.assign(start, at_);
        ++at_;
        return true;
      }
      if (c == '\\') break;
      if (c < 0x20) return false;
      if (c < 0x80) {
        ++at_;
      } else {
        const std::size_t length = utf8_sequence();
        if (length == 0) return false;
        at_ += length;
      }
    }
    out.assign(start, at_);
    while (true) {
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        if (!read_escape(out)) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++at_;
      } else {
        const std::size_t length = utf8_sequence();
        if (length == 0) return false;
        out.append(at_, length);
        at_ += length;
      }
    }
  }

  // Four hex digits after "\u"; -1 when they are not there.
  long hex4() {
    if (end_ - at_ < 4) return -1;
    long value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *at_++;
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  bool read_escape(std::string& out) {
    ++at_;  // the backslash
    if (at_ == end_) return false;
    const char c = *at_++;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    long code = hex4();
    if (code < 0) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate stands only right before a low one.
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
      at_ += 2;
      const long low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  // An integer that fits 64 bits (unsigned, or signed when negative) stays an
  // integer; any other number is a double, refused when it is not finite.
  bool read_number(Json& target) {
    const char* start = at_;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_ || !is_digit(*at_)) return false;
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ != end_ && is_digit(*at_)) ++at_;
    }
    const char* integer_end = at_;
    bool fraction_or_exponent = false;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (at_ == end_ || !is_digit(*at_)) return false;
      while (at_ != end_ && is_digit(*at_)) ++at_;
      fraction_or_exponent = true;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !is_digit(*at_)) return false;
      while (at_ != end_ && is_digit(*at_)) ++at_;
      fraction_or_exponent = true;
    }
    if (!fraction_or_exponent) {
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (const char* digit = start + (negative ? 1 : 0); digit != integer_end; ++digit) {
        const auto d = static_cast<std::uint64_t>(*digit - '0');
        if (magnitude > (UINT64_MAX - d) / 10) {
          fits = false;
          break;
        }
        magnitude = magnitude * 10 + d;
      }
      if (fits && !negative) {
        target = magnitude;
        return true;
      }
      if (fits && magnitude <= std::uint64_t(INT64_MAX) + 1) {
        target = magnitude == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
    const std::string token(start, at_);
    const double value = ::strtod_l(token.c_str(), nullptr, c_locale());
    if (!std::isfinite(value)) return false;
    target = value;
    return true;
  }

  // Numbers are read with '.' as the decimal point whatever the process locale.
  static locale_t c_locale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
  }

  const char* at_;
  const char* end_;
  std::span<const std::string_view> collections_;
  const ElementTaker* take_ = nullptr;
  bool drop_ = false;
  std::vector<Open> open_;  // the open containers, outermost first
  std::vector<std::string> duplicate_;
};

}  // namespace

namespace {

std::expected<Json, StrictJsonError> read_with(StrictReader& reader) {
  Json root;
  bool parsed = false;
  try {
    parsed = reader.read(root);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (parsed) return root;
  const auto& path = reader.duplicate_path();
  if (path.empty()) return std::unexpected(StrictJsonError{"kein gültiges JSON", {}});
  return std::unexpected(StrictJsonError{"doppelter Schlüssel „" + path.back() + "“", path});
}

}  // namespace

std::expected<Json, StrictJsonError> read_strict_json(std::string_view text) {
  StrictReader reader(text);
  return read_with(reader);
}

std::expected<Json, StrictJsonError> read_strict_json(std::string_view text,
                                                      std::span<const std::string_view> collections,
                                                      const ElementTaker& take, Elements elements) {
  StrictReader reader(text, collections, take, elements);
  return read_with(reader);
}

std::optional<Json> parse_strict_json(std::string_view text) {
  auto read = read_strict_json(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace tovel::profile

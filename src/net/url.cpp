/*
 * Parses absolute and relative web addresses into a Url whose parts are already normalised, so
 * that different spellings of one address end in the same text. The input is cleaned, its scheme
 * read, the authority split into credentials, host and port, and the remainder cut into path,
 * query and fragment. While parsing, the path is a list of segments in Parts, which finish joins
 * at the very end. parse_url, parse_special_url and resolve_url differ in the schemes they admit
 * and in what they take over from a base, but share these steps. The first rule that is broken
 * ends the parse with an error text.
 */
#include "net/url.hpp"

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include <idn2.h>

#include "net/text.hpp"

namespace tovel::net {
namespace {

// Percent-encode sets of the URL rules, as byte tables. Bytes from 0x7F up are
// in every set (they are parts of UTF-8 sequences or DEL).
enum class EncodeSet { userinfo, path, query, fragment };

// '%' is in none of the sets, so escapes already present survive as they are: "%20" does not
// become "%2520", and encoding an encoded part again changes nothing.
bool in_set(EncodeSet set, unsigned char c) {
  if (c < 0x20 || c >= 0x7F) return true;
  switch (set) {
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:  // the special-query set
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::userinfo:
      return in_set(EncodeSet::path, c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (in_set(set, c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string encoded(std::string_view text, EncodeSet set) {
  std::string out;
  append_encoded(out, text, set);
  return out;
}

// Unlike form_decode this leaves '+' alone, since a plus sign means a space only in form data. A
// broken or cut-off escape such as "%zz" or "%4" is copied literally.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_slash(char c) { return c == '/' || c == '\\'; }

// --- Hosts -----------------------------------------------------------------

std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16) {
      digit = hex_value(c);
    } else if (ascii_digit(c)) {
      digit = c - '0';
      if (digit >= radix) digit = -1;
    }
    if (digit < 0) return std::nullopt;
    value = value * radix + digit;
    // The cap is just under 2^40, so the next step of at most * 16 + 15 cannot overflow 64 bits,
    // and it still exceeds the largest limit in parse_ipv4, 2^32.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate; any such value is too large
  }
  return value;
}

// The answer holds at least one part, even for empty text, so callers may use back() without a
// test. A trailing dot yields an empty last part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be read as IPv4. The last part alone counts, so "a.b.7" is sent to
// parse_ipv4 and fails there instead of passing as a domain name. One trailing dot is ignored.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits that are no valid number, such as "08", still make the host numeric, so that it is
  // refused and not taken for a name.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4 address with more than four parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return fail("invalid IPv4 part");
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("IPv4 part out of range");
  // The last part fills the bytes that the others leave: with four parts it must be below 256,
  // with two below 2^24. "127.1" becomes 127 * 2^24 + 1 and is written as 127.0.0.1.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Fills the eight pieces from left to right and remembers in `compress` the index that follows a
// "::". The zeros which that gap stands for are put in at the end, when the number of pieces is
// known.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t i = 0;
  const size_t n = input.size();
  // Reads past the end give NUL, which matches none of the characters tested for, so the lookahead
  // needs no bounds checks of its own.
  auto at = [&](size_t k) -> char { return k < n ? input[k] : '\0'; };
  if (at(i) == ':') {
    if (at(i + 1) != ':') return std::nullopt;
    i += 2;
    // The gap itself takes one piece, which stays zero; hence "::" stands for at least one piece.
    compress = ++piece;
  }
  while (i < n) {
    if (piece == 8) return std::nullopt;
    if (input[i] == ':') {
      if (compress != -1) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && i < n && hex_value(input[i]) >= 0) {
      value = value * 16 + hex_value(input[i]);
      ++i;
      ++length;
    }
    // The digits just read were the first decimal number of an IPv4 tail, not hexadecimal, so the
    // position goes back to read them again. The tail needs two pieces, so it may start at piece 6
    // at the latest.
    if (at(i) == '.') {
      if (length == 0) return std::nullopt;
      i -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (i < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (input[i] == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return std::nullopt;
          }
        }
        if (!ascii_digit(at(i))) return std::nullopt;
        while (ascii_digit(at(i))) {
          const int number = input[i] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++i;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(i) == ':') {
      ++i;
      // A single colon at the end is an error, as in "1:2:". For "1::" a second colon still
      // follows, and the loop handles it as the gap.
      if (i >= n) return std::nullopt;
    } else if (i < n) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // The pieces after the gap move to the end, last one first, and zeros swap into their places.
    // For "1::2" the 2 sits at index 2 with compress = 2 and piece = 3, so one swap takes it to
    // index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Starting from a length of 1 leaves a lone zero piece uncompressed, and the strict comparison
    // keeps the first of two equal runs.
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // Past index 0 the previous piece has already written its colon, so one more completes the
      // "::". The pieces 1:0:0:2:0:0:0:3 come out as "1:0:0:2::3".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned value = address[i];
    do {
      piece.insert(piece.begin(), kHex[value & 15]);
      value >>= 4;
    } while (value);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

bool forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_byte(unsigned char c) {
  return forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

struct Idn2Free {
  void operator()(uint8_t* p) const { idn2_free(p); }
};

// Gives the lower-case ASCII form of a domain. Plain ASCII names without an "xn--" label skip
// libidn2 altogether; others are converted, as "münchen.de" is to "xn--mnchen-3ya.de".
Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain)
    if (c >= 0x80) ascii = false;
  std::string lowered;
  for (char c : domain) lowered += ascii_lower(c);
  bool punycode_label = false;
  for (auto label : split_dots(lowered))
    if (label.starts_with("xn--")) punycode_label = true;
  if (ascii && !punycode_label) return lowered;
  // The whole address was checked as UTF-8 before, but percent-decoding can bring in new bytes:
  // "%FF" in a host is caught here.
  if (!valid_utf8(domain)) return fail("host is not valid UTF-8");
  // libidn2 reads a C string: an embedded NUL would cut the host short.
  if (domain.find('\0') != std::string::npos) return fail("forbidden host code point");
  // Labels the conversion would have to check or map go through libidn2; a
  // punycode label must come back unchanged (it is already the lookup form).
  uint8_t* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(lowered.c_str()), &raw,
                                IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // Ownership is taken before the result is tested, so the buffer is freed on every return below.
  std::unique_ptr<uint8_t, Idn2Free> owned(raw);
  if (rc != IDN2_OK || !raw) return fail("IDNA conversion failed");
  std::string out(reinterpret_cast<const char*>(raw));
  if (ascii && out != lowered) return fail("punycode label not in lookup form");
  for (char c : out)
    if (static_cast<unsigned char>(c) >= 0x80) return fail("IDNA result not ASCII");
  return out;
}

Result<std::pair<std::string, HostKind>> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail("unclosed IPv6 literal");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail("invalid IPv6 literal");
    return std::pair{"[" + serialize_ipv6(*address) + "]", HostKind::ipv6};
  }
  // Decoding comes before every other host rule, so an escaped spelling is judged by what it
  // means: "%3127.0.0.1" ends as the IPv4 address 127.0.0.1.
  const std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return fail(ascii.error());
  if (ascii->empty()) return fail("empty host");
  // The test runs on the converted name, so it also sees what decoding produced: "a%2Fb" becomes
  // "a/b" and is refused. A '%' that is still there after decoding is refused as well.
  for (unsigned char c : *ascii)
    if (forbidden_domain_byte(c)) return fail("forbidden host code point");
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return fail(v4.error());
    return std::pair{*v4, HostKind::ipv4};
  }
  return std::pair{*ascii, HostKind::domain};
}

// --- The parser ------------------------------------------------------------

constexpr std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  return scheme == "ftp" ? 21 : 80;
}

bool other_special_scheme(std::string_view scheme) { return scheme == "ftp" || scheme == "ws" || scheme == "wss"; }

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Escaped dots have to count as dots because the path encoder leaves '%' alone; otherwise "%2e%2E"
// would stay in the path as an ordinary segment.
bool double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4 && s[0] == '.') return s.substr(1) == "%2e" || s.substr(1) == "%2E";
  if (s.size() == 4 && s[3] == '.') return s.substr(0, 3) == "%2e" || s.substr(0, 3) == "%2E";
  if (s.size() == 6) {
    auto a = s.substr(0, 3), b = s.substr(3);
    return (a == "%2e" || a == "%2E") && (b == "%2e" || b == "%2E");
  }
  return false;
}

// An address under construction. url.path is not up to date until finish rebuilds it from
// `segments`, so a Parts must go through finish before its Url is used.
struct Parts {
  Url url;
  std::vector<std::string> segments;
};

// Path state: `rest` starts at the first segment (a leading slash already taken).
void parse_path(std::vector<std::string>& segments, std::string_view rest) {
  size_t start = 0;
  while (true) {
    size_t end = start;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    const std::string_view buffer = rest.substr(start, end - start);
    const bool at_end = end >= rest.size();
    if (double_dot(buffer)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the trailing slash: "a/b/.."
      // gives "a" and "", written as "/a/". The last round therefore always adds a segment, and
      // the finished path is never empty.
      if (at_end) segments.emplace_back();
    } else if (single_dot(buffer)) {
      if (at_end) segments.emplace_back();
    } else {
      segments.push_back(encoded(buffer, EncodeSet::path));
    }
    if (at_end) return;
    start = end + 1;
  }
}

// Splits "path?query#fragment" (path part may be empty) and fills the url.
void parse_path_query_fragment(Parts& parts, std::string_view rest, bool path_from_start) {
  // The fragment is cut off first, so a '?' behind the '#' belongs to it. A '?' or '#' with
  // nothing after it sets an empty string, which href writes out again, unlike an absent part.
  const size_t hash = rest.find('#');
  std::string_view before_hash = rest.substr(0, hash);
  if (hash != std::string_view::npos) parts.url.fragment = encoded(rest.substr(hash + 1), EncodeSet::fragment);
  const size_t question = before_hash.find('?');
  std::string_view path = before_hash.substr(0, question);
  if (question != std::string_view::npos)
    parts.url.query = encoded(before_hash.substr(question + 1), EncodeSet::query);
  if (path_from_start) {
    // Path start state: one leading slash is the root, not a segment.
    if (!path.empty() && is_slash(path.front())) path.remove_prefix(1);
    parse_path(parts.segments, path);
  }
}

Result<Parts> parse_authority_and_rest(std::string scheme, std::string_view rest) {
  Parts parts;
  parts.url.scheme = std::move(scheme);
  while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);
  rest.remove_prefix(end);
  // The last '@' divides credentials from host, so earlier ones belong to the credentials:
  // "a@b@host" has the user name "a%40b".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const size_t colon = userinfo.find(':');
    parts.url.username = encoded(userinfo.substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string_view::npos)
      parts.url.password = encoded(userinfo.substr(colon + 1), EncodeSet::userinfo);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail("credentials without a host");
  }
  // Host and port: a colon outside brackets starts the port.
  size_t colon = std::string_view::npos;
  // The colons of an IPv6 literal lie inside its brackets and must not be taken for the start of
  // the port.
  bool in_brackets = false;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty()) return fail("empty host");
  auto host = parse_host(host_text);
  if (!host) return fail(host.error());
  parts.url.host = std::move(host->first);
  parts.url.host_kind = host->second;
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (!port.empty()) {
      std::uint32_t value = 0;
      for (char c : port) {
        if (!ascii_digit(c)) return fail("invalid port");
        value = value * 10 + (c - '0');
        // Testing after each digit keeps the value small enough for 32 bits however long the port
        // text is; leading zeros are harmless, "0080" being 80.
        if (value > 65535) return fail("port out of range");
      }
      if (value != default_port(parts.url.scheme)) parts.url.port = static_cast<std::uint16_t>(value);
    }
  }
  parse_path_query_fragment(parts, rest, true);
  return parts;
}

Url finish(Parts parts) {
  parts.url.path.clear();
  for (const auto& segment : parts.segments) {
    parts.url.path += '/';
    parts.url.path += segment;
  }
  // The explicit move is needed because a member of a parameter would otherwise be copied on
  // return.
  return std::move(parts.url);
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
std::string clean_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// The scheme, lower-cased, when the input starts with one; nothing otherwise.
std::optional<std::string> read_scheme(std::string_view input, size_t& after) {
  // A scheme needs a letter first and a colon after its last character. Without them the text is
  // relative, and `after` is left untouched. "localhost:80" therefore has the scheme "localhost".
  if (input.empty() || !ascii_alpha(input[0])) return std::nullopt;
  size_t i = 1;
  while (i < input.size() && (ascii_alpha(input[i]) || ascii_digit(input[i]) || input[i] == '+' ||
                              input[i] == '-' || input[i] == '.'))
    ++i;
  if (i >= input.size() || input[i] != ':') return std::nullopt;
  std::string scheme;
  for (size_t k = 0; k < i; ++k) scheme += ascii_lower(input[k]);
  after = i + 1;
  return scheme;
}

// Splits a finished path back into segments without encoding or resolving dots again, as both were
// done when the base was parsed. "/a/b/" gives "a", "b" and "", and "/" gives one empty segment.
std::vector<std::string> base_segments(const Url& base) {
  std::vector<std::string> segments;
  std::string_view path = base.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    segments.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

}  // namespace

std::string Url::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Falls back to the scheme's own port, since a stored port is absent when it was the default.
std::uint16_t Url::port_or_default() const { return port.value_or(default_port(scheme)); }

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

static Result<Url> parse_absolute(std::string_view raw, bool other_special) {
  if (!valid_utf8(raw)) return fail("not valid UTF-8");
  // The parsing steps hold views into this string, so it has to live until finish has built a Url
  // that owns its text.
  const std::string input = clean_input(raw);
  size_t after = 0;
  auto scheme = read_scheme(input, after);
  if (!scheme) return fail("no scheme");
  if (*scheme != "http" && *scheme != "https" && !(other_special && other_special_scheme(*scheme)))
    return fail("scheme is not http or https");
  auto parts = parse_authority_and_rest(std::move(*scheme), std::string_view(input).substr(after));
  if (!parts) return fail(parts.error());
  return finish(std::move(*parts));
}

Result<Url> parse_url(std::string_view raw) { return parse_absolute(raw, false); }

Result<Url> parse_special_url(std::string_view raw) { return parse_absolute(raw, true); }

// Reads the scheme only and admits any, so it also answers for addresses that the parsers refuse,
// such as "data:" ones.
std::optional<std::string> url_scheme(std::string_view raw) {
  size_t after = 0;
  return read_scheme(clean_input(raw), after);
}

Result<Url> resolve_url(const Url& base, std::string_view raw) {
  if (!valid_utf8(raw)) return fail("not valid UTF-8");
  const std::string input = clean_input(raw);
  std::string_view rest = input;
  size_t after = 0;
  if (auto scheme = read_scheme(input, after)) {
    if (*scheme != "http" && *scheme != "https") return fail("scheme is not http or https");
    rest.remove_prefix(after);
    const bool same = *scheme == base.scheme;
    // Another scheme makes the address absolute even without slashes: against an https base,
    // "http:x" is the host x. With the base's own scheme, "https:x" is the relative path "x".
    if (!same || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/')) {
      auto parts = parse_authority_and_rest(std::move(*scheme), rest);
      if (!parts) return fail(parts.error());
      return finish(std::move(*parts));
    }
    // Same scheme without "//": relative to the base.
  }
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    auto parts = parse_authority_and_rest(base.scheme, rest);
    if (!parts) return fail(parts.error());
    return finish(std::move(*parts));
  }
  Parts parts;
  // Credentials, host and port come from the base, and so does the query until a branch below
  // drops it. The base's fragment is not inherited in any case.
  parts.url = base;
  parts.url.fragment.reset();
  if (!rest.empty() && is_slash(rest.front())) {
    parts.url.query.reset();
    parse_path_query_fragment(parts, rest, true);
    return finish(std::move(parts));
  }
  parts.segments = base_segments(base);
  // An empty reference is the base itself without its fragment, query included.
  if (rest.empty()) return finish(std::move(parts));
  if (rest.front() == '?' || rest.front() == '#') {
    // "?q" replaces the query and keeps the path; "#f" keeps both and sets only the fragment.
    if (rest.front() == '?') parts.url.query.reset();
    parse_path_query_fragment(parts, rest, false);
    return finish(std::move(parts));
  }
  parts.url.query.reset();
  // The base's last segment is its file name and gives way to the new path: with "/a/b" as the
  // base path, "c" leads to "/a/c" and "../c" to "/c". For "/a/b/" the last segment is empty, so
  // "c" leads to "/a/b/c".
  if (!parts.segments.empty()) parts.segments.pop_back();
  parse_path_query_fragment(parts, rest, true);
  return finish(std::move(parts));
}

}  // namespace tovel::net

/*
 * Parses semantic versions into numbers and identifiers and orders them. Parsing cuts the text
 * from the outside in: build part at the first "+", pre-release at the first "-", then three
 * numbers. Comparison relies on the parser's refusal of leading zeros when it ranks numeric
 * identifiers by length.
 */
#include "updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace tovel::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// The digit test also keeps out signs and blanks. "0" passes, "01" does not, and
// 18446744073709551616 overflows 64 bits and gives nothing.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty parts: "a..b" gives three and an empty text gives one. The callers depend on this to
// refuse empty identifiers and numbers.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// The numeric rule forbids leading zeros and applies to the pre-release only: "1.0.0-01" is
// refused, "1.0.0+01" is accepted.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  for (auto id : split(s, '.')) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // The build part must go first because it may contain "-": in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  bool has_pre = false;
  // Only the first dash separates, so "1.2.3-rc-1" has the single identifier "rc-1". "1.2.3-"
  // fails on its empty identifier.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    has_pre = true;
    text = text.substr(0, dash);
    if (!valid_identifiers(pre, true)) return std::nullopt;
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  Version v{*major, *minor, *patch, {}};
  if (has_pre)
    for (auto id : split(pre, '.')) v.prerelease.emplace_back(id);
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.prerelease.empty() && b.prerelease.empty()) return std::strong_ordering::equal;
  if (a.prerelease.empty()) return std::strong_ordering::greater;
  if (b.prerelease.empty()) return std::strong_ordering::less;
  const auto shared = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < shared; ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    // Identifiers stay text, so they may exceed 64 bits. For rc.2 and rc.10 the second pair has
    // lengths 1 and 2, which puts rc.2 lower; equal lengths fall through to a digit-by-digit
    // comparison.
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Compare numerically without overflow: longer (no leading zeros) is larger.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // Reached when all shared identifiers are equal: "alpha" ranks below "alpha.1".
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace tovel::updater

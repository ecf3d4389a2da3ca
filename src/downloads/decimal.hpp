#pragma once
// Unsigned decimal numbers as the media rules read them. Pure; any thread.
#include <charconv>
#include <optional>
#include <string_view>

namespace tovel::downloads {

// One or more digits 0 to 9 and nothing else, fitting T.
template <class T>
std::optional<T> read_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The same after one optional leading "+".
template <class T>
std::optional<T> read_plus_digits(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return read_digits<T>(text);
}

}  // namespace tovel::downloads

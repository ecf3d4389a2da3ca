#pragma once
// Shared pieces of the fuzz targets: the input as text, split into fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace tovel::fuzz {

// Fields of one input are separated by the unit separator (0x1F), so seeds
// stay readable and every other byte is still fair game inside a field.
inline constexpr char kFieldSeparator = '\x1f';

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline std::vector<std::string_view> split_fields(std::string_view text, std::size_t at_most) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < at_most) {
    const auto at = text.find(kFieldSeparator);
    if (at == std::string_view::npos) break;
    fields.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  fields.push_back(text);
  return fields;
}

// A broken property is a finding like a crash: print it and abort.
[[noreturn]] inline void property_failed(const char* what, std::string_view detail) {
  std::fprintf(stderr, "property failed: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace tovel::fuzz

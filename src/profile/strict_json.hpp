#pragma once
// JSON text to a value, refusing what a plain parse would silently accept: an
// object that names one key twice (where only one of the values would survive).
// Pure; any thread.
#include <optional>
#include <string_view>

#include "app/result.hpp"

namespace tovel::profile {

// Nothing when the text is not exactly one JSON value or repeats a key.
std::optional<Json> parse_strict_json(std::string_view text);

}  // namespace tovel::profile

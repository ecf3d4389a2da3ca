#pragma once
// JSON text to a value, refusing what a plain parse would silently accept: an
// object that names one key twice (where only one of the values would survive).
// Pure; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace tovel::profile {

// Nothing when the text is not exactly one JSON value or repeats a key.
std::optional<Json> parse_strict_json(std::string_view text);

struct StrictJsonError {
  std::string text;  // German, e.g. doppelter Schlüssel „url“
  // For a repeated key: the keys of the objects around it, outermost first,
  // then the key itself ("[]" stands for an array element). Empty otherwise.
  std::vector<std::string> duplicate_path;
};

// As parse_strict_json, with the reason of a refusal.
std::expected<Json, StrictJsonError> read_strict_json(std::string_view text);

}  // namespace tovel::profile

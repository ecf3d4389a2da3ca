#pragma once
// JSON text to a value, refusing what a plain parse would silently accept: an
// object that names one key twice (where only one of the values would survive).
// Pure; any thread.
#include <functional>
#include <optional>
#include <span>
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

// Receives one element of a collection read piece by piece.
using ElementTaker = std::function<void(std::string_view collection, const Json& element)>;

enum class Elements { kept, dropped };

// As read_strict_json, for a text whose top-level object holds big collections
// (the members named in `collections`): each element of one (an array's items,
// an object's member values) goes to `take` as soon as it is read, while it is
// still in the cache. Dropped elements are left null in their place, so a text
// needed only element by element never stands in memory as one whole value.
// Every key is still checked for repeats; a refused text may have handed over
// some elements first.
std::expected<Json, StrictJsonError> read_strict_json(std::string_view text,
                                                      std::span<const std::string_view> collections,
                                                      const ElementTaker& take, Elements elements);

}  // namespace tovel::profile

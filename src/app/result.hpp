#pragma once
// Values that cross a command boundary: a JSON answer or one German error text.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace tovel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

template <class T>
using Result = std::expected<T, std::string>;

using CommandResult = Result<Json>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace tovel

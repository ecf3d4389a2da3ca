#pragma once
// The one JSON writer of the player: compact, keys as the value holds them
// (sorted for Json), invalid UTF-8 replaced. Every script for the page and every
// log line is built from its output.
#include <string>

#include "app/result.hpp"

namespace tovel::player {

template <class J>
std::string compact(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace tovel::player

#pragma once
// The rule for a saved title's poster address. Pure; any thread.
#include <string_view>

namespace tovel::profile {

enum class CoverVerdict {
  allowed,          // empty, or an absolute web address without credentials or fragment
  not_an_address,   // not an absolute URL at all
  forbidden_parts,  // another scheme, a user name or password, a fragment, another query
};

// The empty text passes. Otherwise an absolute http(s) address whose query is
// absent or exactly "format=" followed by jpg, png or webp; any host.
CoverVerdict judge_cover(std::string_view text);

}  // namespace tovel::profile

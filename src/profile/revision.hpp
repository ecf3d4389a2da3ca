#pragma once
// Which of two copies of a bank the file keeps. Pure; any thread.
#include <cstdint>

#include "app/result.hpp"

namespace tovel::profile {

// The bank's `local_revision`, or 0 when it is absent or not an integer.
std::uint64_t local_revision_of(const Json& bank);

// A fresh bank replaces the stored one when its revision is higher, or equal
// with the same content; anything else would throw away newer progress.
bool revision_allows(const Json& stored, const Json& fresh);

}  // namespace tovel::profile

#pragma once
// The profile bank's records (bank, library entry, progress entry, settings,
// events) and their strict validation. Pure functions on JSON values, safe on
// any thread; the store runs them on the blocking pool. Each answers nothing
// when the value passes, else the German message of the first failing check.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace tovel::profile {

using Message = std::optional<std::string>;

// "guest", or "account:" followed by anything; 1 to 1000 bytes, clean.
bool check_profile_key(std::string_view key);

// A JSON string of at most `max_bytes` UTF-8 bytes with no character below
// U+0020 and none from U+007F to U+009F.
bool check_clean_string(const Json& value, std::size_t max_bytes);

Message validate_library_entry(const Json& entry);
Message validate_progress_entry(const Json& entry);
Message validate_bank_settings(const Json& settings);
Message validate_bank_events(const Json& events);

// The whole bank, which must belong to `profile_key`.
Message validate_bank(const Json& bank, std::string_view profile_key);

}  // namespace tovel::profile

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

// The bank's collections whose elements a reader may hand over one by one.
inline constexpr std::string_view kBankCollections[] = {"library", "progress", "events", "quarantined"};

// validate_bank in two steps, for a bank read piece by piece: `element` judges
// each element of a collection (an array's items, an object's member values)
// as it is read, so it can be dropped; `verdict` then judges the rest of the
// bank, in which the collections need only their kind and their size (their
// elements may be left as placeholders). Same verdict as validate_bank.
class BankJudge {
 public:
  void element(std::string_view collection, const Json& value);
  // Every element of the bank's collections, for a bank that is whole.
  void judge_collections(const Json& bank);
  Message verdict(const Json& bank, std::string_view profile_key) const;

 private:
  Message library_, progress_, events_, quarantined_;  // each collection's first failing element
};

}  // namespace tovel::profile

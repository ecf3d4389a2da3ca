/*
 * Decides whether a fresh bank may replace the stored one, by revision and, on a tie, by content.
 */
#include "profile/revision.hpp"

namespace tovel::profile {

std::uint64_t local_revision_of(const Json& bank) {
  if (!bank.is_object()) return 0;
  auto it = bank.find("local_revision");
  if (it == bank.end() || !it->is_number_integer()) return 0;
  // A negative revision counts as 0; converted unchecked, -1 would become the highest revision of
  // all.
  return it->is_number_unsigned() || it->get<std::int64_t>() >= 0 ? it->get<std::uint64_t>() : 0;
}

bool revision_allows(const Json& stored, const Json& fresh) {
  const auto stored_revision = local_revision_of(stored);
  const auto fresh_revision = local_revision_of(fresh);
  if (fresh_revision != stored_revision) return fresh_revision > stored_revision;
  return fresh == stored;
}

}  // namespace tovel::profile

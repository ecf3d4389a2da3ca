/*
 * Reads the served JSON field by field and tests presence and type before each get, so a malformed
 * manifest ends in an error or an empty optional instead of an exception. The entry reader stops
 * at the first bad field and gives a reason, while the size reader answers every problem with
 * nothing. The answer builder turns a release back into JSON and goes to the raw manifest for the
 * publication date, which the entry does not carry.
 */
#include "updater/manifest.hpp"

namespace tovel::updater {

// For version, url and signature a wrong type gives the same reason as absence: a version of 7
// reports "version missing".
Result<ManifestEntry> read_manifest(const Json& manifest, std::string_view platform) {
  if (!manifest.is_object()) return fail("manifest is not an object");
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) return fail("version missing");
  ManifestEntry entry;
  entry.version = version->get<std::string>();
  // Absent and null notes both leave the optional empty; any other non-text value fails the whole
  // manifest.
  if (auto notes = manifest.find("notes"); notes != manifest.end() && !notes->is_null()) {
    if (!notes->is_string()) return fail("notes not a text");
    entry.notes = notes->get<std::string>();
  }
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return fail("platforms missing");
  auto item = platforms->find(std::string(platform));
  if (item == platforms->end() || !item->is_object()) return fail("platform missing");
  auto url = item->find("url");
  auto signature = item->find("signature");
  if (url == item->end() || !url->is_string()) return fail("url missing");
  if (signature == item->end() || !signature->is_string()) return fail("signature missing");
  entry.url = url->get<std::string>();
  entry.signature = signature->get<std::string>();
  return entry;
}

std::optional<std::uint64_t> expected_update_size(const Json& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return std::nullopt;
  auto item = platforms->find(kPlatformKey);
  if (item == platforms->end() || !item->is_object()) return std::nullopt;
  auto size = item->find("size");
  if (size == item->end()) return std::nullopt;
  // Integers only: a fraction or exponent makes a float, a minus sign a signed value.
  std::uint64_t value = 0;
  // The unsigned test must come first: is_number_integer also holds for unsigned values, and a
  // size of 2^63 or more would not fit the signed read below.
  if (size->is_number_unsigned()) {
    value = size->get<std::uint64_t>();
  } else if (size->is_number_integer()) {
    const auto signed_value = size->get<std::int64_t>();
    if (signed_value < 0) return std::nullopt;
    value = static_cast<std::uint64_t>(signed_value);
  } else {
    return std::nullopt;
  }
  // 1 and 536870912 pass, 0 and 536870913 give nothing.
  if (value < 1 || value > kMaxUpdateSize) return std::nullopt;
  return value;
}

Json update_release_answer(const Release& release) {
  Json answer = Json::object();  // keys in ascending byte order
  answer["downloadUrl"] = release.download_url.href();
  answer["notes"] = release.notes.value_or("");
  answer["platform"] = "linux";
  const auto pub_date = release.manifest.find("pub_date");
  // A missing or non-text date becomes an empty text, so the key is present in every answer.
  answer["publishedAt"] = pub_date != release.manifest.end() && pub_date->is_string() ? pub_date->get<std::string>() : "";
  answer["version"] = release.version;
  return answer;
}

}  // namespace tovel::updater

#include "profile/bank_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "net/outside_hosts.hpp"
#include "net/text.hpp"
#include "profile/cover_rule.hpp"

namespace tovel::profile {
namespace {

constexpr std::string_view kInvalid = "Bankdaten ungültig.";
constexpr std::string_view kForeignFields = "Bankdaten enthalten nicht freigegebene Felder.";

constexpr std::string_view kAudioChoices[] = {"auto", "de", "en"};
constexpr std::string_view kDubChoices[] = {"de", "en"};
constexpr std::string_view kAppearanceChoices[] = {"dark", "light", "system"};
constexpr std::string_view kAccentChoices[] = {"mono", "mint", "blue", "violet", "amber"};
constexpr std::string_view kPerformanceChoices[] = {"auto", "full", "lite"};
constexpr std::string_view kMediaTypes[] = {"anime", "series", "film"};
constexpr std::string_view kEventKinds[] = {"library", "progress", "settings"};
constexpr std::string_view kProviderRefs[] = {"aniworld", "aniwatch", "filmo", "serienstream", "burningseries"};

constexpr std::size_t kMaxLibrary = 20'000;
constexpr std::size_t kMaxProgress = 100'000;
constexpr std::size_t kMaxEvents = 100'000;

const Json& member(const Json& object, const char* key) {
  static const Json null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

template <std::size_t N>
bool one_of(const Json& value, const std::string_view (&choices)[N]) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::find(std::begin(choices), std::end(choices), text) != std::end(choices);
}

// An integer here is written without fraction or exponent and fits 64 unsigned
// bits: what the parser stores as an unsigned number (a value built in code may
// hold a non-negative one as signed).
bool is_count(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}
bool is_positive(const Json& value) { return is_count(value) && value.get<std::uint64_t>() > 0; }

bool is_finite_non_negative(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned: return true;
    case Json::value_t::number_integer: return value.get<std::int64_t>() >= 0;  // "-0"
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      return std::isfinite(number) && number >= 0;  // -0.0 passes
    }
    default: return false;
  }
}

bool is_text_within(const Json& value, std::size_t max_bytes) {
  return value.is_string() && value.get_ref<const std::string&>().size() <= max_bytes;
}

bool is_clean_array(const Json& value, std::size_t max_items, std::size_t max_bytes) {
  if (!value.is_array() || value.size() > max_items) return false;
  return std::all_of(value.begin(), value.end(), [&](const Json& item) { return check_clean_string(item, max_bytes); });
}

bool all_digits(std::string_view text, std::size_t from = 0) {
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool is_provider_ref(std::string_view name) {
  if (std::find(std::begin(kProviderRefs), std::end(kProviderRefs), name) != std::end(kProviderRefs)) return true;
  constexpr std::string_view season_prefix = "aniwatch_s";
  return name.size() > season_prefix.size() && name.starts_with(season_prefix) && all_digits(name, season_prefix.size());
}

bool is_canonical_ref(const Json& value) {
  if (!check_clean_string(value, 1000)) return false;
  return value.get_ref<const std::string&>().find_first_of("#?@") == std::string::npos;
}

// `text` is `prefix`, then 7 to 10 decimal digits, then `suffix`, and nothing else.
bool digits_between(std::string_view text, std::string_view prefix, std::string_view suffix) {
  if (!text.starts_with(prefix) || !text.ends_with(suffix)) return false;
  if (text.size() < prefix.size() + suffix.size()) return false;
  const auto digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  return digits.size() >= 7 && digits.size() <= 10 && all_digits(digits);
}

bool is_background_address(const Json& value) {
  if (!is_text_within(value, 512)) return false;
  const std::string prefix = std::string("https://") + std::string(net::hosts::kMetahubImageHost) + "/background/medium/tt";
  return digits_between(value.get_ref<const std::string&>(), prefix, "/img");
}

bool is_metadata_address(const Json& value) {
  if (!is_text_within(value, 256)) return false;
  const auto& text = value.get_ref<const std::string&>();
  const std::string base = std::string("https://") + std::string(net::hosts::kCinemetaHost) + "/meta/";
  return digits_between(text, base + "movie/tt", ".json") || digits_between(text, base + "series/tt", ".json");
}

Message message(std::string_view text) { return std::string(text); }

Message validate_refs(const Json& refs) {
  if (!refs.is_object()) return message("Bank-Quellen fehlen.");
  if (refs.size() > 100) return message("Zu viele Quellen.");
  for (const auto& [name, value] : refs.items()) {
    if (!is_provider_ref(name) || !is_canonical_ref(value)) return message("Bank-Quellen sind nicht kanonisch.");
  }
  return std::nullopt;
}

Message validate_cover(const Json& cover) {
  if (!cover.is_string()) return message("Cover ungültig.");
  const auto& text = cover.get_ref<const std::string&>();
  if (text.size() > 4000) return message("Cover zu groß.");
  switch (judge_cover(text)) {
    case CoverVerdict::allowed: return std::nullopt;
    case CoverVerdict::not_an_address: return message("Cover ungültig.");
    case CoverVerdict::forbidden_parts: return message("Cover enthält nicht freigegebene Daten.");
  }
  return message("Cover ungültig.");
}

}  // namespace

bool check_clean_string(const Json& value, std::size_t max_bytes) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > max_bytes) return false;
  return !net::has_control_chars(text);
}

bool check_profile_key(std::string_view key) {
  if (key.empty() || key.size() > 1000) return false;
  if (key != "guest" && !key.starts_with("account:")) return false;
  return !net::has_control_chars(key);
}

Message check_allowed_fields(const Json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return message(kInvalid);
  for (const auto& [name, _] : value.items()) {
    if (std::find(keys.begin(), keys.end(), name) == keys.end()) return message(kForeignFields);
  }
  return std::nullopt;
}

Message validate_library_entry(const Json& entry) {
  if (auto failed = check_allowed_fields(entry, {"id", "title", "cover", "backdrop", "artwork_source", "description",
                                                 "refs", "media_type", "mal_id", "anilist_id", "mal_ids", "year",
                                                 "genres", "tags", "audio_available"}))
    return failed;
  if (entry.contains("backdrop") && !is_background_address(entry["backdrop"]))
    return message("Bank-Hintergrund ist nicht freigegeben.");
  if (entry.contains("artwork_source")) {
    const Json& source = entry["artwork_source"];
    if (auto failed = check_allowed_fields(source, {"name", "url"})) return failed;
    if (member(source, "name") != "Cinemeta / Metahub" || !is_metadata_address(member(source, "url")))
      return message("Bank-Bildquelle ist nicht freigegeben.");
  }
  if ((entry.contains("description") && !is_text_within(entry["description"], 20'000)) ||
      (entry.contains("year") && !check_clean_string(entry["year"], 20)) ||
      (entry.contains("media_type") && !one_of(entry["media_type"], kMediaTypes)))
    return message("Bank-Metadaten ungültig.");
  for (const char* key : {"genres", "tags"}) {
    if (entry.contains(key) && !is_clean_array(entry[key], 32, 80)) return message("Bank-Tags ungültig.");
  }
  for (const char* key : {"mal_id", "anilist_id"}) {
    if (entry.contains(key) && !is_positive(entry[key])) return message("Bank-ID ungültig.");
  }
  if (entry.contains("mal_ids")) {
    const Json& ids = entry["mal_ids"];
    bool valid = ids.is_object() && ids.size() <= 999;
    for (auto it = ids.begin(); valid && it != ids.end(); ++it) valid = all_digits(it.key()) && is_positive(*it);
    if (!valid) return message("Bank-IDs ungültig.");
  }
  if (entry.contains("audio_available")) {
    const Json& audio = entry["audio_available"];
    const bool valid = audio.is_array() && audio.size() <= 2 &&
                       std::all_of(audio.begin(), audio.end(), [](const Json& a) { return one_of(a, kDubChoices); });
    if (!valid) return message("Bank-Ton ungültig.");
  }
  if (!check_clean_string(member(entry, "id"), 200) || !check_clean_string(member(entry, "title"), 500))
    return message("Bank-Mediendaten ungültig.");
  if (auto failed = validate_refs(member(entry, "refs"))) return failed;
  if (entry.contains("cover")) return validate_cover(entry["cover"]);
  return std::nullopt;
}

Message validate_progress_entry(const Json& entry) {
  if (auto failed = check_allowed_fields(entry, {"anime_id", "season", "episode", "position", "duration", "audio",
                                                 "completed", "updated_at"}))
    return failed;
  for (const char* key : {"season", "episode", "updated_at"}) {
    if (!is_count(member(entry, key))) return message("Bank-Fortschrittsdaten ungültig.");
  }
  if (!one_of(member(entry, "audio"), kDubChoices)) return message("Bank-Ton ungültig.");
  if (!check_clean_string(member(entry, "anime_id"), 200) || !is_finite_non_negative(member(entry, "position")) ||
      !is_finite_non_negative(member(entry, "duration")) || !member(entry, "completed").is_boolean())
    return message("Bank-Fortschritt ungültig.");
  return std::nullopt;
}

Message validate_bank_settings(const Json& settings) {
  if (auto failed = check_allowed_fields(settings, {"audio", "autoplay", "skipIntro", "universalSearch",
                                                    "surpriseRejected", "appearance", "accent", "diagnostics",
                                                    "performance"}))
    return failed;
  struct Choice {
    const char* key;
    bool (*allowed)(const Json&);
    std::string_view failure;
  };
  static const Choice choices[] = {
      {"audio", [](const Json& v) { return one_of(v, kAudioChoices); }, "Bank-Audiosprache ungültig."},
      {"surpriseRejected", [](const Json& v) { return is_clean_array(v, 512, 500); }, "Bank-Auswahl ungültig."},
      {"appearance", [](const Json& v) { return one_of(v, kAppearanceChoices); }, "Bank-Darstellung ungültig."},
      {"accent", [](const Json& v) { return one_of(v, kAccentChoices); }, "Bank-Akzent ungültig."},
      {"performance", [](const Json& v) { return one_of(v, kPerformanceChoices); }, "Bank-Leistungsmodus ungültig."},
  };
  for (const auto& choice : choices) {
    if (settings.contains(choice.key) && !choice.allowed(settings[choice.key])) return message(choice.failure);
  }
  for (const char* key : {"autoplay", "skipIntro", "universalSearch", "diagnostics"}) {
    if (settings.contains(key) && !settings[key].is_boolean()) return message("Bank-Einstellung ungültig.");
  }
  return std::nullopt;
}

Message validate_bank_events(const Json& events) {
  if (!events.is_array()) return message("Bank-Journal ungültig.");
  if (events.size() > kMaxEvents) return message("Bank-Journal zu groß.");
  for (const Json& event : events) {
    if (auto failed = check_allowed_fields(event, {"id", "kind", "key", "created_at", "data"})) return failed;
    if (!check_clean_string(member(event, "id"), 200) || !check_clean_string(member(event, "key"), 500))
      return message("Bank-Ereignis ungültig.");
    const Json& kind = member(event, "kind");
    if (!one_of(kind, kEventKinds)) return message("Bank-Ereignisart ungültig.");
    const Json& data = member(event, "data");
    if (data.is_null()) continue;
    const auto& name = kind.get_ref<const std::string&>();
    Message failed = name == "library"    ? validate_library_entry(data)
                     : name == "progress" ? validate_progress_entry(data)
                                          : validate_bank_settings(data);
    if (failed) return failed;
  }
  return std::nullopt;
}

Message validate_bank(const Json& bank, std::string_view profile_key) {
  if (!check_profile_key(profile_key)) return message("Profil ungültig.");
  if (auto failed = check_allowed_fields(bank, {"profile_key", "device_id", "library", "progress", "settings",
                                                "events", "quarantined", "saved_at", "server_revision",
                                                "local_revision", "server_reset_pending"}))
    return failed;
  const Json& key = member(bank, "profile_key");
  if (!key.is_string() || key.get_ref<const std::string&>() != profile_key ||
      !check_clean_string(member(bank, "device_id"), 200))
    return message("Bank gehört nicht zum angefragten Profil.");

  const Json& library = member(bank, "library");
  if (!library.is_array()) return message("Bibliothek ungültig.");
  if (library.size() > kMaxLibrary) return message("Bibliothek zu groß.");
  for (const Json& entry : library) {
    if (auto failed = validate_library_entry(entry)) return failed;
  }

  const Json& progress = member(bank, "progress");
  if (!progress.is_object()) return message("Fortschritt ungültig.");
  if (progress.size() > kMaxProgress) return message("Fortschritt zu groß.");
  for (const Json& entry : progress) {
    if (auto failed = validate_progress_entry(entry)) return failed;
  }

  if (bank.contains("server_reset_pending") && !bank["server_reset_pending"].is_boolean())
    return message("Bank-Zustand ungültig.");
  for (const char* key_name : {"saved_at", "server_revision", "local_revision"}) {
    if (bank.contains(key_name) && !is_count(bank[key_name])) return message("Bank-Version ungültig.");
  }
  if (auto failed = validate_bank_settings(member(bank, "settings"))) return failed;
  if (auto failed = validate_bank_events(member(bank, "events"))) return failed;
  if (bank.contains("quarantined")) return validate_bank_events(bank["quarantined"]);
  return std::nullopt;
}

}  // namespace tovel::profile

/*
 * Checks a stored profile bank and its records against fixed field lists, value choices and size
 * limits. A validator returns nothing when the value passes, or a German message for the first
 * rule it breaks. BankJudge works in two steps: elements are judged one at a time and the first
 * failure of each collection is kept, then the verdict checks the shape of the whole and brings in
 * those failures in a fixed order. The elements must therefore be fed before the verdict is asked
 * for. A required field that is absent reads as null and fails its type test.
 */
#include "profile/bank_rules.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <cstdint>

#include "net/outside_hosts.hpp"
#include "net/text.hpp"
#include "profile/cover_rule.hpp"

namespace tovel::profile {
namespace {

constexpr std::string_view kInvalid = "Bankdaten ungültig.";
constexpr std::string_view kForeignFields = "Bankdaten enthalten nicht freigegebene Felder.";

// "auto" is a choice for the settings; progress records and the available audio must name a
// language from the second list.
constexpr std::string_view kAudioChoices[] = {"auto", "de", "en"};
constexpr std::string_view kDubChoices[] = {"de", "en"};
constexpr std::string_view kAppearanceChoices[] = {"dark", "light", "system"};
constexpr std::string_view kAccentChoices[] = {"mono", "mint", "blue", "violet", "amber"};
constexpr std::string_view kPerformanceChoices[] = {"auto", "full", "lite"};
constexpr std::string_view kMediaTypes[] = {"anime", "series", "film"};
constexpr std::string_view kEventKinds[] = {"library", "progress", "settings"};
constexpr std::string_view kProviderRefs[] = {"aniworld", "aniwatch", "filmo", "serienstream", "burningseries"};

// The limits are inclusive: 20000 library entries pass, 20001 fail. The event limit holds for the
// events and the quarantined ones separately.
constexpr std::size_t kMaxLibrary = 20'000;
constexpr std::size_t kMaxProgress = 100'000;
constexpr std::size_t kMaxEvents = 100'000;

// The members an object of one record kind may hold, found in one walk over
// the object (no lookup per field): `Kind` lists the names and numbers them.
template <class Kind>
class Fields {
 public:
  static constexpr std::size_t kCount = std::size(Kind::names);

  // kInvalid for anything but an object, kForeignFields for a member not named.
  Message pick(const Json& value) {
    if (!value.is_object()) return std::string(kInvalid);
    for (const auto& [name, item] : value.get_ref<const Json::object_t&>()) {
      const std::size_t field = index_of(name);
      if (field == kCount) return std::string(kForeignFields);
      // Points into the object that was picked, which must outlive this one.
      at_[field] = &item;
    }
    return std::nullopt;
  }
  bool has(std::size_t field) const { return at_[field] != nullptr; }
  // The member's value, or null when it is absent.
  const Json& operator[](std::size_t field) const {
    // An absent member and an explicit null read alike here; has() tells them apart, since a
    // stored null has an address.
    static const Json null_value;
    return at_[field] ? *at_[field] : null_value;
  }

 private:
  // The names are a few short words: length and first byte rule out nearly
  // every other one before the bytes are compared.
  static std::size_t index_of(std::string_view name) {
    for (std::size_t i = 0; i < kCount; ++i) {
      const std::string_view known = Kind::names[i];
      // The size test keeps the reads of the first byte and of the remaining range within both
      // strings.
      if (known.size() == name.size() && !name.empty() && known[0] == name[0] &&
          std::equal(known.begin() + 1, known.end(), name.begin() + 1))
        return i;
    }
    return kCount;
  }

  std::array<const Json*, kCount> at_{};
};

// The enumerators are the indexes that index_of returns, so each must stand at the same place as
// its string in names. A swap would still compile and check one field under the rule of another.
// The same holds for the record kinds below.
struct LibraryEntry {
  enum : std::size_t { id, title, cover, backdrop, artwork_source, description, refs, media_type, mal_id, anilist_id,
                       mal_ids, year, genres, tags, audio_available };
  static constexpr std::string_view names[] = {"id", "title", "cover", "backdrop", "artwork_source", "description",
                                               "refs", "media_type", "mal_id", "anilist_id", "mal_ids", "year",
                                               "genres", "tags", "audio_available"};
};
struct ArtworkSource {
  enum : std::size_t { name, url };
  static constexpr std::string_view names[] = {"name", "url"};
};
struct ProgressEntry {
  enum : std::size_t { anime_id, season, episode, position, duration, audio, completed, updated_at };
  static constexpr std::string_view names[] = {"anime_id", "season", "episode", "position", "duration", "audio",
                                               "completed", "updated_at"};
};
struct Settings {
  enum : std::size_t { audio, autoplay, skipIntro, universalSearch, surpriseRejected, appearance, accent, diagnostics,
                       performance };
  static constexpr std::string_view names[] = {"audio", "autoplay", "skipIntro", "universalSearch", "surpriseRejected",
                                               "appearance", "accent", "diagnostics", "performance"};
};
struct Event {
  enum : std::size_t { id, kind, key, created_at, data };
  static constexpr std::string_view names[] = {"id", "kind", "key", "created_at", "data"};
};
struct Bank {
  enum : std::size_t { profile_key, device_id, library, progress, settings, events, quarantined, saved_at,
                       server_revision, local_revision, server_reset_pending };
  static constexpr std::string_view names[] = {"profile_key", "device_id", "library", "progress", "settings",
                                               "events", "quarantined", "saved_at", "server_revision",
                                               "local_revision", "server_reset_pending"};
};

// The network core's control-character test, with plain ASCII judged here
// byte by byte: up to the first other byte the decoded characters are the bytes.
bool has_control_chars(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // All earlier bytes are ASCII, so the rest starts at a character boundary and can be decoded
    // on its own.
    if (c >= 0x80) return net::has_control_chars(text.substr(i));
    // Tab and line break are in this range too, so a text that must be free of control characters
    // is a single line.
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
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
  // The signed value is read for integers alone: 3 passes, while 3.0 is stored as a float and does
  // not.
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}
// is_count goes first: a negative number converted to unsigned would look like a large positive
// one.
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

// An empty array passes; one entry of the wrong type or length fails the whole array.
bool is_clean_array(const Json& value, std::size_t max_items, std::size_t max_bytes) {
  if (!value.is_array() || value.size() > max_items) return false;
  return std::all_of(value.begin(), value.end(), [&](const Json& item) { return check_clean_string(item, max_bytes); });
}

// Text without characters passes, so a caller that needs at least one digit has to test the length
// itself. The start may not lie beyond the end of the text.
bool all_digits(std::string_view text, std::size_t from = 0) {
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool is_provider_ref(std::string_view name) {
  if (std::find(std::begin(kProviderRefs), std::end(kProviderRefs), name) != std::end(kProviderRefs)) return true;
  constexpr std::string_view season_prefix = "aniwatch_s";
  // "aniwatch_s2" passes; "aniwatch_s" has no number and "aniwatch_s2b" has a letter after it, so
  // both fail.
  return name.size() > season_prefix.size() && name.starts_with(season_prefix) && all_digits(name, season_prefix.size());
}

bool is_canonical_ref(const Json& value) {
  if (!check_clean_string(value, 1000)) return false;
  // With these three characters refused, a reference has no fragment, no query and no user part.
  return value.get_ref<const std::string&>().find_first_of("#?@") == std::string::npos;
}

// `text` is `prefix`, then 7 to 10 decimal digits, then `suffix`, and nothing else.
bool digits_between(std::string_view text, std::string_view prefix, std::string_view suffix) {
  if (!text.starts_with(prefix) || !text.ends_with(suffix)) return false;
  // Prefix and suffix could overlap in a short text, and the subtraction below would then wrap
  // around.
  if (text.size() < prefix.size() + suffix.size()) return false;
  const auto digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  // "0903747" passes with its leading zero; "12345" is too short.
  return digits.size() >= 7 && digits.size() <= 10 && all_digits(digits);
}

bool is_background_address(const Json& value) {
  if (!is_text_within(value, 512)) return false;
  static const std::string prefix =
      std::string("https://") + std::string(net::hosts::kMetahubImageHost) + "/background/medium/tt";
  return digits_between(value.get_ref<const std::string&>(), prefix, "/img");
}

bool is_metadata_address(const Json& value) {
  if (!is_text_within(value, 256)) return false;
  const auto& text = value.get_ref<const std::string&>();
  static const std::string base = std::string("https://") + std::string(net::hosts::kCinemetaHost) + "/meta/";
  static const std::string movie = base + "movie/tt", series = base + "series/tt";
  return digits_between(text, movie, ".json") || digits_between(text, series, ".json");
}

Message message(std::string_view text) { return std::string(text); }

// An empty object passes, while an absent field arrives as null and fails on its kind.
Message validate_refs(const Json& refs) {
  if (!refs.is_object()) return message("Bank-Quellen fehlen.");
  if (refs.size() > 100) return message("Zu viele Quellen.");
  for (const auto& [name, value] : refs.get_ref<const Json::object_t&>()) {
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
  // Counts bytes, not characters: "ü" takes two in UTF-8. An empty string passes.
  if (text.size() > max_bytes) return false;
  return !has_control_chars(text);
}

bool check_profile_key(std::string_view key) {
  if (key.empty() || key.size() > 1000) return false;
  // "guest" must match as a whole, whereas an account key needs just the prefix here.
  if (key != "guest" && !key.starts_with("account:")) return false;
  return !net::has_control_chars(key);
}

// The order decides which message a record with several bad fields gets: unknown fields first,
// then the optional ones, then id, title and sources, and the cover last.
Message validate_library_entry(const Json& entry) {
  using F = LibraryEntry;
  Fields<F> fields;
  if (auto failed = fields.pick(entry)) return failed;
  if (fields.has(F::backdrop) && !is_background_address(fields[F::backdrop]))
    return message("Bank-Hintergrund ist nicht freigegeben.");
  if (fields.has(F::artwork_source)) {
    Fields<ArtworkSource> source;
    if (auto failed = source.pick(fields[F::artwork_source])) return failed;
    // When an artwork source is present both its members are required, since an absent one reads
    // as null and matches neither the name nor an address.
    if (source[ArtworkSource::name] != "Cinemeta / Metahub" || !is_metadata_address(source[ArtworkSource::url]))
      return message("Bank-Bildquelle ist nicht freigegeben.");
  }
  // The description is limited in length alone, so it may contain line breaks, unlike the year,
  // which is a clean string of at most 20 bytes.
  if ((fields.has(F::description) && !is_text_within(fields[F::description], 20'000)) ||
      (fields.has(F::year) && !check_clean_string(fields[F::year], 20)) ||
      (fields.has(F::media_type) && !one_of(fields[F::media_type], kMediaTypes)))
    return message("Bank-Metadaten ungültig.");
  for (const auto key : {F::genres, F::tags}) {
    if (fields.has(key) && !is_clean_array(fields[key], 32, 80)) return message("Bank-Tags ungültig.");
  }
  for (const auto key : {F::mal_id, F::anilist_id}) {
    if (fields.has(key) && !is_positive(fields[key])) return message("Bank-ID ungültig.");
  }
  if (fields.has(F::mal_ids)) {
    const Json& ids = fields[F::mal_ids];
    bool valid = ids.is_object() && ids.size() <= 999;
    // Keys must be digits and values positive: {"1": 5114} passes, {"1": 0} fails. valid is tested
    // before each step, so a value that is not an object is never walked.
    for (auto it = ids.begin(); valid && it != ids.end(); ++it) valid = all_digits(it.key()) && is_positive(*it);
    if (!valid) return message("Bank-IDs ungültig.");
  }
  if (fields.has(F::audio_available)) {
    const Json& audio = fields[F::audio_available];
    // Two entries at most, each "de" or "en". An empty array passes as well, and a repeated
    // language is not refused.
    const bool valid = audio.is_array() && audio.size() <= 2 &&
                       std::all_of(audio.begin(), audio.end(), [](const Json& a) { return one_of(a, kDubChoices); });
    if (!valid) return message("Bank-Ton ungültig.");
  }
  // Both are required although has() is not asked, because null is not a string. An empty string
  // passes.
  if (!check_clean_string(fields[F::id], 200) || !check_clean_string(fields[F::title], 500))
    return message("Bank-Mediendaten ungültig.");
  if (auto failed = validate_refs(fields[F::refs])) return failed;
  if (fields.has(F::cover)) return validate_cover(fields[F::cover]);
  return std::nullopt;
}

Message validate_progress_entry(const Json& entry) {
  using F = ProgressEntry;
  Fields<F> fields;
  if (auto failed = fields.pick(entry)) return failed;
  // Every field of a progress record is required: no has() precedes these tests or the ones below,
  // and null passes none of them.
  for (const auto key : {F::season, F::episode, F::updated_at}) {
    if (!is_count(fields[key])) return message("Bank-Fortschrittsdaten ungültig.");
  }
  if (!one_of(fields[F::audio], kDubChoices)) return message("Bank-Ton ungültig.");
  if (!check_clean_string(fields[F::anime_id], 200) || !is_finite_non_negative(fields[F::position]) ||
      !is_finite_non_negative(fields[F::duration]) || !fields[F::completed].is_boolean())
    return message("Bank-Fortschritt ungültig.");
  return std::nullopt;
}

Message validate_bank_settings(const Json& settings) {
  using F = Settings;
  Fields<F> fields;
  // An empty object passes, since every setting is optional; null does not.
  if (auto failed = fields.pick(settings)) return failed;
  struct Choice {
    std::size_t key;
    bool (*allowed)(const Json&);
    std::string_view failure;
  };
  // The rows are tested in this order, so the first bad setting names the failure. The lambdas
  // capture nothing, which lets them be stored as plain function pointers.
  static const Choice choices[] = {
      {F::audio, [](const Json& v) { return one_of(v, kAudioChoices); }, "Bank-Audiosprache ungültig."},
      {F::surpriseRejected, [](const Json& v) { return is_clean_array(v, 512, 500); }, "Bank-Auswahl ungültig."},
      {F::appearance, [](const Json& v) { return one_of(v, kAppearanceChoices); }, "Bank-Darstellung ungültig."},
      {F::accent, [](const Json& v) { return one_of(v, kAccentChoices); }, "Bank-Akzent ungültig."},
      {F::performance, [](const Json& v) { return one_of(v, kPerformanceChoices); }, "Bank-Leistungsmodus ungültig."},
  };
  for (const auto& choice : choices) {
    if (fields.has(choice.key) && !choice.allowed(fields[choice.key])) return message(choice.failure);
  }
  for (const auto key : {F::autoplay, F::skipIntro, F::universalSearch, F::diagnostics}) {
    if (fields.has(key) && !fields[key].is_boolean()) return message("Bank-Einstellung ungültig.");
  }
  return std::nullopt;
}

namespace {

Message validate_event(const Json& event) {
  using F = Event;
  Fields<F> fields;
  if (auto failed = fields.pick(event)) return failed;
  if (!check_clean_string(fields[F::id], 200) || !check_clean_string(fields[F::key], 500))
    return message("Bank-Ereignis ungültig.");
  const Json& kind = fields[F::kind];
  if (!one_of(kind, kEventKinds)) return message("Bank-Ereignisart ungültig.");
  const Json& data = fields[F::data];
  // An event without data, or with null, passes on its id, key and kind alone, whatever the kind.
  if (data.is_null()) return std::nullopt;
  const auto& name = kind.get_ref<const std::string&>();
  // The kind is one of three by now, so what is neither library nor progress is settings. A kind
  // added to the list needs a branch here, or its data would be judged as settings.
  return name == "library"    ? validate_library_entry(data)
         : name == "progress" ? validate_progress_entry(data)
                              : validate_bank_settings(data);
}

// A journal's verdict from its shape and its first failing event.
Message events_verdict(const Json& events, const Message& first_failure) {
  // Shape goes before content: of 100001 events with a bad first one, the size is reported.
  if (!events.is_array()) return message("Bank-Journal ungültig.");
  if (events.size() > kMaxEvents) return message("Bank-Journal zu groß.");
  return first_failure;
}

}  // namespace

Message validate_bank_events(const Json& events) {
  Message first_failure;
  if (events.is_array()) {
    for (const Json& event : events) {
      if ((first_failure = validate_event(event))) break;
    }
  }
  return events_verdict(events, first_failure);
}

void BankJudge::element(std::string_view collection, const Json& value) {
  const auto judge = [&](Message& first_failure, Message (*check)(const Json&)) {
    // Once a collection has a failure its further elements are not checked, which keeps the
    // message of the first one. Each collection has its own slot, so that the verdict can rank
    // them.
    if (!first_failure) first_failure = check(value);
  };
  if (collection == "library") judge(library_, validate_library_entry);
  else if (collection == "progress") judge(progress_, validate_progress_entry);
  else if (collection == "events") judge(events_, validate_event);
  else if (collection == "quarantined") judge(quarantined_, validate_event);
}

void BankJudge::judge_collections(const Json& bank) {
  if (!bank.is_object()) return;
  for (const std::string_view name : kBankCollections) {
    const auto found = bank.find(name);
    if (found == bank.end()) continue;
    const Json& value = *found;
    // Arrays and objects are both walked, whichever the collection should be; the verdict tests
    // the kind before it uses these results.
    if (value.is_array()) {
      for (const Json& item : value) element(name, item);
    } else if (value.is_object()) {
      for (const auto& [_, item] : value.get_ref<const Json::object_t&>()) element(name, item);
    }
  }
}

Message BankJudge::verdict(const Json& bank, std::string_view profile_key) const {
  // The requested key is checked first, so a malformed one is reported as a profile error whatever
  // the bank holds.
  if (!check_profile_key(profile_key)) return message("Profil ungültig.");
  using F = Bank;
  Fields<F> fields;
  if (auto failed = fields.pick(bank)) return failed;
  const Json& key = fields[F::profile_key];
  if (!key.is_string() || key.get_ref<const std::string&>() != profile_key ||
      !check_clean_string(fields[F::device_id], 200))
    return message("Bank gehört nicht zum angefragten Profil.");

  // A collection of the wrong kind fails on its kind, whatever its elements were.
  const Json& library = fields[F::library];
  if (!library.is_array()) return message("Bibliothek ungültig.");
  if (library.size() > kMaxLibrary) return message("Bibliothek zu groß.");
  // Reported after the library's shape and before anything about the progress: one bad library
  // entry hides a progress of the wrong kind.
  if (library_) return library_;

  const Json& progress = fields[F::progress];
  if (!progress.is_object()) return message("Fortschritt ungültig.");
  if (progress.size() > kMaxProgress) return message("Fortschritt zu groß.");
  if (progress_) return progress_;

  if (fields.has(F::server_reset_pending) && !fields[F::server_reset_pending].is_boolean())
    return message("Bank-Zustand ungültig.");
  for (const auto key_name : {F::saved_at, F::server_revision, F::local_revision}) {
    if (fields.has(key_name) && !is_count(fields[key_name])) return message("Bank-Version ungültig.");
  }
  // Settings and events are required, as null fails their first test. The quarantined events may
  // be absent, but when present they keep to the rules of the journal.
  if (auto failed = validate_bank_settings(fields[F::settings])) return failed;
  if (auto failed = events_verdict(fields[F::events], events_)) return failed;
  if (fields.has(F::quarantined)) return events_verdict(fields[F::quarantined], quarantined_);
  return std::nullopt;
}

Message validate_bank(const Json& bank, std::string_view profile_key) {
  // Each bank gets a fresh judge, because recorded failures are not cleared between calls.
  BankJudge judge;
  judge.judge_collections(bank);
  return judge.verdict(bank, profile_key);
}

}  // namespace tovel::profile

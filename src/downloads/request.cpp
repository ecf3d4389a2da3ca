/*
 * Checks a download request given as JSON and turns it into a CheckedRequest.
 * check_download_fields walks through the request and stops at the first error; rebuild_anime
 * copies the accepted metadata members into a new object, so members it does not know are dropped.
 * Required or malformed main fields fail the request, while an unusable cover, backdrop or artwork
 * source is just left out or emptied. check_request_size is a separate step that the caller has to
 * make itself. Type checks come before each typed read, since the JSON library throws on a
 * mismatch.
 */
#include "downloads/request.hpp"

#include <array>
#include <charconv>
#include <limits>

#include <re2/re2.h>

#include "net/media_guard.hpp"
#include "net/outside_hosts.hpp"
#include "net/text.hpp"

namespace tovel::downloads {
namespace {

// Turns "a.b" into "a\.b", so the dot in a pattern matches a dot and not any character. The other
// characters of a host name, letters, digits and hyphens, need no escaping.
std::string escape_dots(std::string_view host) {
  std::string out;
  for (char c : host) {
    if (c == '.') out += '\\';
    out += c;
  }
  return out;
}

const RE2& provider_pattern() {
  // A function-local static is compiled once, on first use, and C++ makes that initialization
  // thread-safe. The same holds for the two patterns below.
  static const RE2 pattern("^(aniworld|aniwatch(?:_s[0-9]+)?|filmo|serienstream|burningseries)$");
  return pattern;
}
const RE2& backdrop_pattern() {
  static const RE2 pattern("^https://" + escape_dots(net::hosts::kMetahubImageHost) + "/background/medium/tt[0-9]{7,10}/img$");
  return pattern;
}
const RE2& meta_pattern() {
  static const RE2 pattern("^https://" + escape_dots(net::hosts::kCinemetaHost) + "/meta/(?:movie|series)/tt[0-9]{7,10}\\.json$");
  return pattern;
}

// Parsed text holds a number without minus sign as unsigned; a signed value is
// negative or "-0" (refused), or a positive number built in code.
bool is_integer(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() > 0);
}
// is_integer has ruled out negative values, so the unsigned read cannot turn one into a huge
// number.
bool is_positive_integer(const Json& value) { return is_integer(value) && value.get<std::uint64_t>() >= 1; }

// The cover is kept only as a clean web address.
std::string clean_cover(const std::string& text) {
  // An address with a query or fragment is refused as a whole, not shortened. The empty result
  // lets the request go on without a cover.
  if (text.find_first_of("?#") != std::string::npos) return "";
  auto url = net::parse_url(text);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->username.empty() || !url->password.empty())
    return "";
  return text;
}

// Limits count bytes of UTF-8, not characters, so text with umlauts reaches them earlier.
struct TextMember {
  const char* key;
  std::size_t limit;
};
constexpr std::array<TextMember, 5> kTextMembers{{
    {"id", 200}, {"title", 500}, {"cover", 4000}, {"description", 20000}, {"year", 20}}};

constexpr std::array<std::string_view, 3> kMediaTypes{"film", "series", "anime"};
constexpr std::array<std::string_view, 3> kKinds{"mp4", "hls", "auto"};

// The type test must come first because get_ref throws for a value that is not a string.
template <std::size_t N>
bool one_of(const Json& value, const std::array<std::string_view, N>& allowed) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  for (auto choice : allowed)
    if (text == choice) return true;
  return false;
}

Result<void> check_refs(const Json& anime, Json& rebuilt) {
  auto refs = anime.find("refs");
  if (refs == anime.end() || !refs->is_object()) return fail("Quellenreferenzen fehlen.");
  // The upper bound is 100 entries; an empty object passes.
  if (refs->size() > 100) return fail("Zu viele Quellenreferenzen.");
  Json kept = Json::object();
  for (const auto& [key, value] : refs->items()) {  // ascending byte order of the keys
    if (!RE2::FullMatch(key, provider_pattern()) || !value.is_string()) return fail("Ungültige Quellenreferenz.");
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() > 1000 || text.find_first_of("?#") != std::string::npos || net::has_control_chars(text))
      return fail("Unsichere Quellenreferenz.");
    kept[key] = text;
  }
  rebuilt["refs"] = std::move(kept);
  return {};
}

// Optional members may be absent, but most of those present with a wrong form fail the request.
// The returned object holds nothing that was not checked here.
Result<Json> rebuild_anime(const Json& anime) {
  Json rebuilt = Json::object();
  for (const auto& member : kTextMembers) {
    auto it = anime.find(member.key);
    if (it == anime.end()) continue;
    if (!it->is_string()) return fail("Ungültige Anime-Metadaten.");
    const auto& text = it->get_ref<const std::string&>();
    if (text.size() > member.limit || net::has_control_chars(text)) return fail("Anime-Metadaten zu groß.");
    rebuilt[member.key] = std::string_view(member.key) == "cover" ? clean_cover(text) : text;
  }
  // Looks at the rebuilt object, in which text members are known to be strings, so get_ref cannot
  // throw. An empty id or title counts as missing.
  auto named = [&](const char* key) {
    auto it = rebuilt.find(key);
    return it != rebuilt.end() && !it->get_ref<const std::string&>().empty();
  };
  if (!named("id") || !named("title")) return fail("Anime-ID und Titel fehlen.");
  if (auto refs = check_refs(anime, rebuilt); !refs) return fail(refs.error());
  if (auto it = anime.find("media_type"); it != anime.end()) {
    if (!one_of(*it, kMediaTypes)) return fail("Ungültiger Medientyp.");
    rebuilt["media_type"] = *it;
  }
  for (const char* key : {"mal_id", "anilist_id"}) {
    auto it = anime.find(key);
    if (it == anime.end()) continue;
    if (!is_positive_integer(*it)) return fail("Ungültige Medien-ID.");
    rebuilt[key] = *it;
  }
  if (auto it = anime.find("genres"); it != anime.end()) {
    // Once ok is false, the && in the loop skips the remaining tests, so get_ref is not reached
    // for an entry that is not a string.
    bool ok = it->is_array() && it->size() <= 32;
    if (ok)
      for (const auto& genre : *it) ok = ok && genre.is_string() && genre.get_ref<const std::string&>().size() <= 80;
    if (!ok) return fail("Ungültige Genres.");
    rebuilt["genres"] = *it;
  }
  if (auto it = anime.find("mal_ids"); it != anime.end()) {
    if (!it->is_object() || it->size() > 100 || !valid_season_map(*it)) return fail("Ungültige Staffelzuordnung.");
    rebuilt["mal_ids"] = *it;
  }
  // Decoration only: if the backdrop or the artwork source below does not fit, it is left out and
  // the request still succeeds.
  if (auto it = anime.find("backdrop"); it != anime.end() && valid_backdrop(*it)) rebuilt["backdrop"] = *it;
  // The object is copied whole, so exactly two members are required; a third, unchecked one would
  // otherwise come along.
  if (auto it = anime.find("artwork_source"); it != anime.end() && it->is_object() && it->size() == 2) {
    auto name = it->find("name");
    auto url = it->find("url");
    if (name != it->end() && url != it->end() && *name == "Cinemeta / Metahub" && url->is_string() &&
        valid_artwork_meta_url(url->get_ref<const std::string&>()))
      rebuilt["artwork_source"] = *it;
  }
  try {
    // Limits the sum of all members, which the single limits do not. Strict mode throws on invalid
    // UTF-8, so such text is refused here even where no earlier check looked at it.
    if (rebuilt.dump(-1, ' ', false, Json::error_handler_t::strict).size() > kMaxAnimeBytes)
      return fail("Anime-Metadaten zu groß.");
  } catch (const Json::exception&) {
    return fail("Anime-Metadaten ungültig.");
  }
  return rebuilt;
}

}  // namespace

Result<void> check_request_size(const Json& request) {
  std::size_t size = 0;
  try {
    // Measures the compact form without indentation, so spacing in the text the request was parsed
    // from does not count.
    size = request.dump(-1, ' ', false, Json::error_handler_t::strict).size();
  } catch (const Json::exception&) {
    return fail("Download-Anfrage ungültig.");
  }
  if (size > kMaxRequestBytes) return fail("Download-Anfrage zu groß.");
  return {};
}

bool valid_backdrop(const Json& value) {
  return value.is_string() && value.get_ref<const std::string&>().size() <= 512 &&
         RE2::FullMatch(value.get_ref<const std::string&>(), backdrop_pattern());
}

bool valid_artwork_meta_url(std::string_view text) {
  return text.size() <= 256 && RE2::FullMatch(text, meta_pattern());
}

// Comparing JSON with a literal is false for other types, so no type test is needed.
bool valid_audio(const Json& value) { return value == "de" || value == "en"; }

// Keys are season numbers from 0 to 65535 with an optional plus sign, and values are positive
// integers. "+007" counts as 7, while "65536", "+" and "-1" are refused. The caller makes sure
// that the argument is an object.
bool valid_season_map(const Json& object) {
  for (const auto& [key, value] : object.items()) {
    std::string_view digits = key;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return false;
    for (char c : digits)
      if (c < '0' || c > '9') return false;
    // Leading zeros are fine; compare the value without them.
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    // After this, at most 99999 remains, which fits the number and makes the from_chars result
    // safe to use unchecked.
    if (digits.size() > 5) return false;
    unsigned number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (number > 65535 || !is_positive_integer(value)) return false;
  }
  return true;
}

Result<net::Url> check_referer(const Json& value) {
  if (!value.is_string()) return fail("Referer ungültig.");
  return net::check_media_address(value.get_ref<const std::string&>());
}

Result<std::string> check_episode_title(const Json& value) {
  if (!value.is_string()) return fail("Episodentitel ungültig.");
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > 500 || net::has_control_chars(text)) return fail("Episodentitel ungültig.");
  return text;
}

// Goes from metadata to season, episode, audio and source. The optional parts are the referer, the
// kind and the episode title; when present, they must be valid too.
Result<CheckedRequest> check_download_fields(const Json& request) {
  CheckedRequest out;
  auto anime = request.find("anime");
  if (anime == request.end() || !anime->is_object()) return fail("Anime-Metadaten fehlen.");
  auto rebuilt = rebuild_anime(*anime);
  if (!rebuilt) return fail(rebuilt.error());
  out.anime = std::move(*rebuilt);

  auto season = request.find("season");
  // Season 0 is allowed, up to 10000. The range is tested on the 64-bit value, so a huge number is
  // refused before the narrowing below could cut it down.
  if (season == request.end() || !is_integer(*season) || season->get<std::uint64_t>() > 10000)
    return fail("Staffel ungültig.");
  out.season = season->get<std::uint32_t>();
  auto episode = request.find("episode");
  // Episodes start at 1, unlike seasons, and end at 100000.
  if (episode == request.end() || !is_integer(*episode) || episode->get<std::uint64_t>() < 1 ||
      episode->get<std::uint64_t>() > 100000)
    return fail("Episode ungültig.");
  out.episode = episode->get<std::uint32_t>();
  auto audio = request.find("audio");
  if (audio == request.end() || !valid_audio(*audio)) return fail("Audiosprache ungültig.");
  out.audio = audio->get<std::string>();

  auto source = request.find("source");
  if (source == request.end() || !source->is_object()) return fail("Medienquelle fehlt.");
  auto url = source->find("url");
  if (url == source->end() || !url->is_string()) return fail("Medienquelle fehlt.");
  auto checked = net::check_media_address(url->get_ref<const std::string&>());
  if (!checked) return fail(checked.error());
  out.source = std::move(*checked);
  if (auto referer = source->find("referer"); referer != source->end()) {
    auto checked_referer = check_referer(*referer);
    if (!checked_referer) return fail(checked_referer.error());
    out.referer = std::move(*checked_referer);
  }
  // Stands when the source names no kind; a kind that is present but unknown is an error and does
  // not fall back to this.
  out.kind = "auto";
  if (auto kind = source->find("kind"); kind != source->end()) {
    if (!one_of(*kind, kKinds)) return fail("Medientyp ungültig.");
    out.kind = kind->get<std::string>();
  }
  if (auto title = request.find("episodeTitle"); title != request.end()) {
    auto checked_title = check_episode_title(*title);
    if (!checked_title) return fail(checked_title.error());
    out.episode_title = std::move(*checked_title);
  }
  return out;
}

}  // namespace tovel::downloads

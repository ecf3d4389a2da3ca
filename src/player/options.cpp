/*
 * Turns the JSON argument of an opening into a PlayerOptions record and decides whether its
 * address and fields are acceptable. Reading and judging are separate: read_player_options checks
 * only shape and types, while check_player_url and check_player_fields apply the limits and must
 * be called afterwards. Object and array input share one field reader, driven by a position in a
 * fixed name table. Nothing is kept between calls, and the first problem found is the one
 * reported.
 */
#include "player/options.hpp"

#include <array>
#include <cmath>
#include <optional>

#include "net/outside_hosts.hpp"
#include "net/text.hpp"

namespace tovel::player {
namespace {

// Rows must stay in the order of the Accent enum, because accent_name uses the enum value as the
// index: blue is 2 and finds the third row.
constexpr std::array<std::pair<std::string_view, Accent>, 5> kAccents = {{
    {"mono", Accent::mono},
    {"mint", Accent::mint},
    {"blue", Accent::blue},
    {"violet", Accent::violet},
    {"amber", Accent::amber},
}};

// The position of a name is its meaning: it selects the case in read_field, it is the element
// index of the array form, and the first four are the required fields. Reordering needs all three
// changed together.
constexpr std::array<std::string_view, 6> kFields = {"url", "sessionId", "resumeAt", "title", "accent", "isTV"};

// Words a wrong value for the error text, with its content for scalars and strings: true gives
// "boolean `true`", while an array or object gives only its kind.
std::string type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return fail("invalid type: " + type_name(value) + ", expected a string");
  return value.get<std::string>();
}

// Whole numbers are accepted as well and converted, so 90 reads as 90.0. Range and finiteness are
// left to check_player_fields.
Result<double> read_number(const Json& value) {
  if (!value.is_number()) return fail("invalid type: " + type_name(value) + ", expected f64");
  return value.get<double>();
}

// Fills one field by its index in kFields.
Result<void> read_field(PlayerOptions& options, std::size_t field, const Json& value) {
  switch (field) {
    case 0: {
      auto text = read_text(value);
      if (!text) return fail(text.error());
      options.url = std::move(*text);
      return {};
    }
    case 1: {
      auto text = read_text(value);
      if (!text) return fail(text.error());
      options.session_id = std::move(*text);
      return {};
    }
    case 2: {
      auto number = read_number(value);
      if (!number) return fail(number.error());
      options.resume_at = *number;
      return {};
    }
    case 3: {
      auto text = read_text(value);
      if (!text) return fail(text.error());
      options.title = std::move(*text);
      return {};
    }
    // The two optional fields never fail: an unknown accent becomes mono, and for isTV anything
    // but a JSON true counts as false.
    case 4:
      options.accent = read_accent(value);
      return {};
    default:
      options.is_tv = value.is_boolean() && value.get<bool>();
      return {};
  }
}

bool is_plain_provider_host(std::string_view host) {
  return host == net::hosts::kSerienstreamIpv4 || host == net::hosts::kFilmoIpv4;
}

}  // namespace

Accent read_accent(const Json& value) {
  if (!value.is_string()) return Accent::mono;
  const auto& text = value.get_ref<const std::string&>();
  for (const auto& [name, accent] : kAccents)
    if (text == name) return accent;
  return Accent::mono;
}

std::string_view accent_name(Accent accent) { return kAccents[static_cast<std::size_t>(accent)].first; }

Result<PlayerOptions> read_player_options(const Json& value) {
  PlayerOptions options;
  if (value.is_array()) {
    // With four elements the accent and isTV keep their defaults, mono and false. Three elements
    // give "invalid length 3, expected 4 to 6 elements".
    if (value.size() < 4 || value.size() > 6)
      return fail("invalid length " + std::to_string(value.size()) + ", expected 4 to 6 elements");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = read_field(options, i, value[i]); !read) return fail(read.error());
    return options;
  }
  if (!value.is_object()) return fail("invalid type: " + type_name(value) + ", expected struct PlayerOptions");
  // A decoded object holds each key once; duplicates are the JSON reader's to refuse.
  std::array<bool, kFields.size()> seen{};
  for (const auto& [key, item] : value.items()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (key != kFields[i]) continue;
      if (seen[i]) return fail("duplicate field `" + key + "`");
      seen[i] = true;
      if (auto read = read_field(options, i, item); !read) return fail(read.error());
    }
  }
  // Checked in table order, so with both url and title absent the error names url.
  for (std::size_t i = 0; i < 4; ++i)
    if (!seen[i]) return fail("missing field `" + std::string(kFields[i]) + "`");
  return options;
}

Result<net::Url> check_player_url(std::string_view address) {
  // The limit is in bytes and inclusive: 16384 pass, 16385 do not. It is tested before any
  // parsing.
  if (address.size() > kMaxPlayerUrlBytes) return fail(kPlayerUrlTooLong);
  if (net::has_control_chars(address) || net::has_white_space(address)) return fail(kPlayerUrlTooLong);
  // Addresses of the other special schemes parse too: the provider host rule
  // judges them before the scheme rule refuses them.
  auto url = net::parse_special_url(address);
  if (!url) return fail(kInvalidPlayerUrl);
  if (is_plain_provider_host(url->host)) {
    // These two are matched as exact strings: the address must be written as it parses.
    const size_t marker = address.find("://");
    std::string_view authority, after;
    if (marker != std::string_view::npos) {
      after = address.substr(marker + 3);
      const size_t end = after.find_first_of("/?#");
      authority = after.substr(0, end);
      after = end == std::string_view::npos ? std::string_view() : after.substr(end);
    }
    if (authority != url->host) return fail(kSourceAddressRefused);
    const std::string_view raw_path = after.substr(0, after.find_first_of("?#"));
    // A path such as "/a/../b" parses to "/b" and no longer equals its text, so it is refused. An
    // empty path is let through, because the parser turns it into "/".
    if (!raw_path.empty() && raw_path != url->path) return fail(kSourcePathRefused);
  }
  // User names and passwords are refused for every host, not just for the two above.
  if ((url->scheme != "http" && url->scheme != "https") || url->host.empty() || !url->username.empty() ||
      !url->password.empty())
    return fail(kInvalidPlayerUrl);
  return url;
}

Result<void> check_player_fields(const PlayerOptions& options) {
  // The session id needs 1 to 200 bytes, while the title may be empty. Bytes are counted, so an
  // "ü" in UTF-8 uses two.
  const bool session_ok = !options.session_id.empty() && options.session_id.size() <= kMaxSessionIdBytes;
  const bool title_ok = options.title.size() <= kMaxTitleBytes;
  // Both ends are allowed, 0 and 86400; NaN and infinities fail.
  const bool resume_ok = std::isfinite(options.resume_at) && options.resume_at >= 0 && options.resume_at <= kMaxResumeAt;
  if (!session_ok || !title_ok || !resume_ok) return fail(kInvalidPlayerSession);
  return {};
}

// The order of these assignments is the key order in the page script, and the accent goes out by
// name, not as a number.
OrderedJson player_options_json(const PlayerOptions& options) {
  OrderedJson out;
  out["url"] = options.url;
  out["sessionId"] = options.session_id;
  out["resumeAt"] = options.resume_at;
  out["title"] = options.title;
  out["accent"] = accent_name(options.accent);
  out["isTV"] = options.is_tv;
  return out;
}

}  // namespace tovel::player

/*
 * Decides whether a player command that came in as JSON may be carried out, and words the window
 * title for a watch party. check_player_command tests the general shape and the type name, then
 * passes the command to the check for its type. The first failed check ends the work with its
 * German error text. Two types come back as a record rebuilt from checked fields, the others as
 * received. party_title reads a party record and looks up some keys directly, so it relies on the
 * shape that check_party_status produces.
 */
#include "player/command_rules.hpp"

#include <glib.h>

#include <array>
#include <cmath>

#include "net/text.hpp"

namespace tovel::player {
namespace {

// A name listed here without a branch in check_player_command is accepted with its other fields
// unchecked, as "play" and "close" are. A new type that carries fields needs both.
constexpr std::array<std::string_view, 11> kTypes = {"play",     "pause", "seek",       "intro",
                                                     "downloadSource", "close", "next", "sleepTimer",
                                                     "fullscreen",     "nextPreview", "partyStatus"};

// The type test must come first, because get<double>() throws on a string or null.
bool finite_number(const Json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

// A JSON integer literal (no fraction or exponent) in [low, high].
bool integer_in(const Json& value, std::int64_t low, std::int64_t high) {
  // Unsigned values go first because is_number_integer() is also true for them, and reading one
  // above the int64 range as signed would give a wrong number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // The sign tests guard the casts: with low = -1, a cast bound would become huge and refuse 30,
    // so low <= 0 skips that comparison.
    return high >= 0 && u <= static_cast<std::uint64_t>(high) && (low <= 0 || u >= static_cast<std::uint64_t>(low));
  }
  if (value.is_number_integer()) return value.get<std::int64_t>() >= low && value.get<std::int64_t>() <= high;
  return false;
}

// A missing key becomes null, which then fails the caller's type test; operator[] on a const
// object must not be used for an absent key.
Json field(const Json& command, const char* key) { return command.contains(key) ? command[key] : Json(); }

Result<void> check_seek(const Json& command) {
  const Json seconds = field(command, "seconds");
  if (!finite_number(seconds) || seconds.get<double>() < 0 || seconds.get<double>() > 86400)
    return fail("Ungültige Wiedergabeposition.");
  return {};
}

Result<void> check_intro(const Json& command) {
  const Json start = field(command, "start");
  const Json end = field(command, "end");
  if (!finite_number(start) || !finite_number(end)) return fail("Ungültiger Introbereich.");
  const double s = start.get<double>();
  const double e = end.get<double>();
  // The pair 0/0 is accepted before the order test, which would refuse it because start must be
  // below end. So 0/90 passes and 90/90 fails.
  if (s == 0 && e == 0) return {};
  if (s < 0 || !(s < e) || e > 86400) return fail("Ungültiger Introbereich.");
  return {};
}

Result<Json> check_next_preview(const Json& command) {
  const Json title = field(command, "title");
  if (!title.is_string()) return fail("Ungültiger Folgentitel.");
  const auto& text = title.get_ref<const std::string&>();
  if (!net::valid_utf8(text) || net::scalar_count(text) > 500 || net::has_control_chars(text))
    return fail("Ungültiger Folgentitel.");
  const Json seconds = field(command, "seconds");
  if (!integer_in(seconds, 0, 86400)) return fail("Ungültige Vorschauzeit.");
  for (const char* key : {"ready", "automatic", "visible"})
    if (!field(command, key).is_boolean()) return fail("Ungültiger Vorschauzustand.");
  // The loop above has shown that the three flags exist, so direct lookup is valid here. Extra
  // keys in the command are dropped.
  return Json{{"type", "nextPreview"},          {"title", title},
              {"seconds", seconds},             {"ready", command["ready"]},
              {"automatic", command["automatic"]}, {"visible", command["visible"]}};
}

Result<Json> check_party_status(const Json& command) {
  static constexpr std::array<const char*, 9> kKeys = {"type", "visible",  "connection", "role",   "host",
                                                       "playing", "activity", "at",        "devices"};
  // Equal size plus the presence of nine distinct keys leaves no room for an extra one. The direct
  // lookups below depend on this.
  bool exact = command.size() == kKeys.size();
  for (const char* key : kKeys) exact = exact && command.contains(key);
  if (!exact || command["type"] != "partyStatus") return fail("Ungültiger Party-Status.");
  if (!command["visible"].is_boolean()) return fail("Ungültiger Party-Status.");
  const Json& connection = command["connection"];
  if (!(connection == "connecting" || connection == "connected" || connection == "reconnecting" ||
        connection == "disconnected"))
    return fail("Ungültige Party-Verbindung.");
  const Json& role = command["role"];
  if (!(role.is_null() || role == "guest" || role == "host")) return fail("Ungültige Party-Rolle.");
  const Json& playing = command["playing"];
  if (!playing.is_null() && !playing.is_boolean()) return fail("Ungültiger Party-Status.");
  auto host = check_party_label(command["host"], 40);
  if (!host) return fail("Ungültige Party-Beschriftung.");
  auto activity = check_party_label(command["activity"], 80);
  if (!activity) return fail("Ungültige Party-Beschriftung.");
  const Json& at = command["at"];
  Json at_value = nullptr;
  if (!at.is_null()) {
    // This is 2^53 - 1; up to here a double holds each whole number exactly, so the cast loses
    // nothing. Unlike integer_in, this accepts 1000.0 and stores it as 1000.
    constexpr double kMaxAt = 9007199254740991.0;
    if (!finite_number(at)) return fail("Ungültige Party-Zeit.");
    const double v = at.get<double>();
    if (v != std::floor(v) || v < 1 || v > kMaxAt) return fail("Ungültige Party-Zeit.");
    at_value = static_cast<std::uint64_t>(v);
  }
  const Json& devices = command["devices"];
  Json devices_value = nullptr;
  if (!devices.is_null()) {
    // The order matters: both keys must exist and be small integers before they are compared. 2 of
    // 3 passes, 3 of 2 is refused.
    if (!devices.is_object() || devices.size() != 2 || !devices.contains("connected") || !devices.contains("total") ||
        !integer_in(devices["connected"], 0, 12) || !integer_in(devices["total"], 0, 12) ||
        devices["connected"].get<std::int64_t>() > devices["total"].get<std::int64_t>())
      return fail("Ungültige Party-Geräte.");
    devices_value = {{"connected", devices["connected"]}, {"total", devices["total"]}};
  }
  return Json{{"type", "partyStatus"}, {"visible", command["visible"]}, {"connection", connection},
              {"role", role},          {"host", *host},                 {"playing", playing},
              {"activity", *activity}, {"at", at_value},                {"devices", devices_value}};
}

// Combining marks are not in the list, so "é" passes as one code point but is refused as "e"
// followed by U+0301.
bool party_char(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return c == ' ' || c == 0x00B7 || c == '(' || c == ')' || c == 0x2026 || c == '.' || c == ',' || c == '-';
  }
}

}  // namespace

bool check_request_id(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

std::optional<std::string> check_party_label(const Json& value, std::size_t limit) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  // The UTF-8 check has to precede the loop, since GLib's stepping functions do not validate. The
  // limit applies before trimming, so outer spaces count towards it.
  if (!net::valid_utf8(text) || net::scalar_count(text) > limit) return std::nullopt;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
    if (!party_char(g_utf8_get_char(p))) return std::nullopt;
  // Only the space among the allowed characters is white space.
  const auto first = text.find_first_not_of(' ');
  // A blank label gives an empty string, which callers must keep apart from the nullopt of a
  // refusal.
  if (first == std::string::npos) return std::string();
  // For "  Gast " the first index is 2 and the last 5, so 4 characters are kept.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string party_title(std::string_view episode_title, const Json& status) {
  std::string title(episode_title);
  if (status.value("visible", false) != true) return title;
  const std::string connection = status.value("connection", "");
  std::string line;
  if (connection == "disconnected") {
    line = "Watch-Party getrennt";
  } else if (connection == "connecting") {
    line = "Watch-Party verbindet …";
  } else {
    // Any connection text other than the two above lands here, and host, role and activity must
    // then exist in the record. Connected as guest with host "Gast" and no activity, "Folge 3"
    // becomes "Folge 3 — Party · Host: Gast".
    line = "Party";
    if (connection == "reconnecting") line += " · Verbindet neu";
    const std::string host = status["host"].is_string() ? status["host"].get<std::string>() : "";
    if (status["role"] == "host") {
      line += " · Du bist Host";
    } else if (!host.empty()) {
      // This one label is matched word for word and turned into a sentence; if its wording changes
      // at the source, it would be shown as a host's name.
      line += host == "Hat die Party verlassen" ? " · Host hat die Party verlassen" : " · Host: " + host;
    }
    const std::string activity = status["activity"].is_string() ? status["activity"].get<std::string>() : "";
    if (!activity.empty()) line += " · " + activity;
  }
  return title + " — " + line;
}

Result<CheckedCommand> check_player_command(const Json& command) {
  if (!command.is_object() || !command.contains("type") || !command["type"].is_string()) return fail(kInvalidCommand);
  const std::string type = command["type"];
  bool known = false;
  for (auto name : kTypes) known = known || name == type;
  if (!known) return fail(kUnknownCommand);
  // Starts with a copy of the whole command, extra keys included; only nextPreview and partyStatus
  // replace it below.
  CheckedCommand checked{type, command};
  if (type == "seek") {
    if (auto ok = check_seek(command); !ok) return fail(ok.error());
  } else if (type == "intro") {
    if (auto ok = check_intro(command); !ok) return fail(ok.error());
  } else if (type == "downloadSource") {
    if (!check_request_id(field(command, "requestId"))) return fail("Ungültige Download-Anfrage.");
  } else if (type == "sleepTimer") {
    // Both ends count, and the value must be an integer literal: 30 passes, 30.0 and a missing
    // field do not.
    if (!integer_in(field(command, "minutes"), -1, 180)) return fail("Ungültiger Sleep-Timer.");
  } else if (type == "nextPreview") {
    auto record = check_next_preview(command);
    if (!record) return fail(record.error());
    checked.record = std::move(*record);
  } else if (type == "partyStatus") {
    auto record = check_party_status(command);
    if (!record) return fail(record.error());
    checked.record = std::move(*record);
  }
  return checked;
}

}  // namespace tovel::player

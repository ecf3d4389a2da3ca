/*
 * Turns environment variables into a case choice and judges JSON from the player and the pages.
 * The JSON checks read fields through member and number_or_zero, so an absent or mistyped field
 * leads to a plain refusal instead of an exception. Apart from read_test_variable, which reads the
 * environment, results depend on the arguments alone.
 */
#include "qa/rules.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "net/text.hpp"

namespace tovel::qa {

std::optional<std::string> read_test_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !net::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Presence decides, not content: a variable set to "0" counts as set. With both case variables
// set, the download one wins and the sleep one is not read.
FixtureVariables read_fixture_variables(const VariableReader& read) {
  FixtureVariables variables;
  if (read("TOVEL_TEST_DOWNLOAD_CASE"))
    variables.fixture_case = FixtureCase::offline;
  else if (read("TOVEL_TEST_SLEEP_CASE"))
    variables.fixture_case = FixtureCase::sleep;
  // Only the navigation case looks at it; the other cases never read it.
  if (variables.fixture_case == FixtureCase::navigation)
    variables.overlay_input = read("TOVEL_TEST_OVERLAY_INPUT").has_value();
  return variables;
}

// Without a format argument to_chars picks the shorter of fixed and scientific notation, so 100000
// becomes "1e+05".
std::string shortest_number(double value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, written.ptr);
}

double number_or_zero(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

namespace {

// Answers a shared null for a non-object or an absent key, which lets lookups be nested. Otherwise
// the reference points into `object` and lives only as long as it does.
const Json& member(const Json& object, const char* key) {
  static const Json missing;
  if (!object.is_object()) return missing;
  auto it = object.find(key);
  return it == object.end() ? missing : *it;
}

}  // namespace

bool accepts_player_status(const Json& status, bool playing, double min_position) {
  if (member(status, "type") != "progress") return false;
  if (playing) {
    const Json& frames = member(status, "decodedFrames");
    if (!frames.is_number() || !(frames.get<double>() > 0)) return false;
  }
  const Json& reported = member(status, "playing");
  if (!reported.is_boolean() || reported.get<bool>() != playing) return false;
  // An absent position counts as 0 and so passes a minimum of 0. The negated comparison also
  // refuses NaN.
  if (!(number_or_zero(member(status, "position")) >= min_position)) return false;
  const Json& duration = member(status, "duration");
  return duration.is_number() && duration.get<double>() > 600.0;
}

std::string status_timeout_text(bool playing, double min_position) {
  return std::string("Timed out waiting for playing=") + (playing ? "true" : "false") +
         ", position>=" + shortest_number(min_position);
}

// For an expected width of 1280, 1278 passes and 1277.5 fails. A missing side is compared as 0.
std::optional<std::string> viewport_mismatch(const Json& answer, double width, double height) {
  const double got_width = number_or_zero(member(answer, "width"));
  const double got_height = number_or_zero(member(answer, "height"));
  // Written so that NaN fails as well.
  if (std::fabs(got_width - width) <= 2.0 && std::fabs(got_height - height) <= 2.0) return std::nullopt;
  return "Child does not fill client: " + answer.dump() + ", expected " + shortest_number(width) + "x" +
         shortest_number(height);
}

bool accepts_probe_answer(const Json& answer) {
  if (member(answer, "native") != Json(true)) return false;
  const Json& cards = member(answer, "cards");
  // The parser stores non-negative integers as unsigned, so a count of 12 takes this branch. A
  // fraction such as 12.0 is refused, as is a negative count.
  if (cards.is_number_unsigned()) {
    if (cards.get<std::uint64_t>() == 0) return false;
  } else if (!cards.is_number_integer() || cards.get<std::int64_t>() <= 0) {
    return false;
  }
  return member(member(answer, "nativeProbe"), "done") == Json(true);
}

}  // namespace tovel::qa

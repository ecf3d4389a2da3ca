#pragma once
// The harness's decisions on plain values: which case runs, which player
// status a probe accepts, the viewport comparison, the UI probe's acceptance
// and the number form of the failure texts. Pure; any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace tovel::qa {

// A variable's value when it is set with valid UTF-8 (the empty text included).
using VariableReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> read_test_variable(const char* name);

enum class FixtureCase { offline, sleep, navigation };

// What the runner reads once at its start.
struct FixtureVariables {
  FixtureCase fixture_case = FixtureCase::navigation;
  bool overlay_input = false;  // an outside driver clicks pause instead of the command
};
FixtureVariables read_fixture_variables(const VariableReader& read);

// Shortest text that reads back as the same double, without a trailing ".0" (123, 649.85).
std::string shortest_number(double value);

// A JSON number as a double; anything else counts as 0.0.
double number_or_zero(const Json& value);

// A "progress" status with the wanted playing flag, a position of at least
// `min_position` and a duration above 600 s; while playing is wanted it must
// also report decoded frames.
bool accepts_player_status(const Json& status, bool playing, double min_position);
std::string status_timeout_text(bool playing, double min_position);

// Nothing when the page's {width, height} lies within 2 px of the expected
// client size in logical pixels, else the failure text.
std::optional<std::string> viewport_mismatch(const Json& answer, double width, double height);

// The UI probe writes an answer only once the shell's page interface is there,
// the page shows cards and its native calls have finished.
bool accepts_probe_answer(const Json& answer);

}  // namespace tovel::qa

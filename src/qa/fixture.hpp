#pragma once
// The fixture runner and its cases. A case answers success only after it has
// emitted its passed record and asked for exit code 0; the runner turns a
// failure text into the failed record and exit code 1.
#include <string>

#include "qa/await.hpp"
#include "qa/rules.hpp"

namespace tovel::qa {

inline constexpr const char* kFixtureTitle = "Tovel · Selbsttest";
inline constexpr const char* kOfflineRefusal = "Offline fixture requires explicit private debug mode";

// Runs the one case `variables` choose, then ends the application.
asio::awaitable<void> run_fixture_case(Harness harness, std::string fixture_url, FixtureVariables variables);

asio::awaitable<Result<void>> run_sleep_fixture(Harness& harness, const std::string& fixture_url);
asio::awaitable<Result<void>> run_navigation_fixture(Harness& harness, const std::string& fixture_url,
                                                     bool overlay_input);
Result<void> run_offline_fixture(Application& app);

// Starts the runner as a task of its own with the given pauses. Any thread.
void start_native_fixture(Application& app, std::string fixture_url, FixtureVariables variables, Pause pause);

}  // namespace tovel::qa

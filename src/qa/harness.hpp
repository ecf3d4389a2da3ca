#pragma once
// The self-test harness tasks that the set-up step starts when their variables
// are set. Both run on the asynchronous runtime.
#include <string>

#include "app/application.hpp"

namespace tovel::qa {

// TOVEL_TEST_UI_LOG: probes the main web view and writes the answer to `output_path`.
void run_ui_probe(Application& app, std::string output_path);

// TOVEL_TEST_FIXTURE_URL: runs one fixture case against `fixture_url` and ends the process.
void run_native_fixture(Application& app, std::string fixture_url);

}  // namespace tovel::qa

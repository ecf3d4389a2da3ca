// Stand-ins until the harness lands.
#include "qa/harness.hpp"

namespace tovel::qa {

void run_ui_probe(Application&, std::string) {}

void run_native_fixture(Application&, std::string) {}

}  // namespace tovel::qa

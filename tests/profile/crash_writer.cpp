// profile-crash-writer FIRST-REVISION COUNT ENTRIES
// Writes the guest bank with revisions FIRST, FIRST+1, … (COUNT 0: forever)
// through the store, printing "done N" after each write. Built with the store's
// fault points: TOVEL_PROFILE_FAULT=<point> kills the process there (SIGKILL).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crash_bank.hpp"
#include "profile/bank_store.hpp"
#include "profile/fault_point.hpp"

namespace tovel::profile {

void fault_point(const char* name) {
  static const char* wanted = std::getenv("TOVEL_PROFILE_FAULT");
  if (wanted && std::strcmp(wanted, name) == 0) std::raise(SIGKILL);
}

}  // namespace tovel::profile

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: profile-crash-writer FIRST-REVISION COUNT ENTRIES\n");
    return 2;
  }
  const std::uint64_t first = std::strtoull(argv[1], nullptr, 10);
  const std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
  const int entries = std::atoi(argv[3]);
  for (std::uint64_t revision = first; count == 0 || revision < first + count; ++revision) {
    auto written = tovel::profile::write_bank_blocking("guest", tovel::profile::test::crash_bank(revision, entries));
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 1;
    }
    std::printf("done %llu\n", static_cast<unsigned long long>(revision));
    std::fflush(stdout);
  }
  return 0;
}

// Benchmark (not a test): the same 1 MB and 7.9 MB pages from one loopback
// fixture, fetched through the fetch_source command (real dispatcher, test
// build with the fixture seam) and by the curl command line, in one run.
// The three ways take turns within every round, so a busy machine slows them
// alike. Medians of per-fetch times; curl's are its own time_total per transfer.
//   fetch_source_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "app/allocator.hpp"
#include "app/desktop_state.hpp"
#include "app/result.hpp"
#include "net/outside_hosts.hpp"
#include "sources/fetch.hpp"
#include "support/fixture_server.hpp"
#include "support/headless_app.hpp"
#include "support/net_seam.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// One transfer as curl itself times it (without its process start); negative on failure.
double curl_time(const std::string& url) {
  const std::string command = "curl -s -o /dev/null -w '%{time_total}\\n' " + url;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  return pclose(pipe) == 0 && read ? std::atof(line) : -1;
}

}  // namespace

using tovel::Json;

int main(int argc, char** argv) {
  // The allocator as the desktop start-up sets it, before any thread starts.
  tovel::configure_allocator();
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  // Whole answers built once, so the server costs both sides only its sends.
  const std::vector<std::pair<std::string, std::string>> type = {{"Content-Type", "text/html; charset=utf-8"}};
  const std::string small = tovel::testing::FixtureServer::response(200, std::string(1'000'000, 'a'), type);
  const std::string large = tovel::testing::FixtureServer::response(200, std::string(7'900'000, 'b'), type);
  tovel::testing::FixtureServer server([&](const tovel::testing::FixtureRequest& request,
                                           tovel::testing::FixtureConnection& connection) {
    connection.write(request.target.find("large") != std::string::npos ? large : small);
  });
  const std::string host(tovel::net::hosts::kFilmoIpv4);
  tovel::testing::FixtureRoute route(host, 80, static_cast<std::uint16_t>(server.port()));
  tovel::testing::HeadlessApp app;
  const auto& client = app.app().state<tovel::DesktopState>().client;

  // "command": the whole fetch_source command through the dispatcher, the
  // permit and the blocking pool; "core": its network work on the calling thread.
  std::printf("%-8s %7s %11s %9s %9s %9s %10s %12s\n", "page", "rounds", "command ms", "core ms", "curl ms",
              "cmd/curl", "core/curl", "faults/fetch");
  for (const char* page : {"small", "large"}) {
    const std::string path = std::string("/movies/page-") + page;
    const Json args = {{"url", "http://" + host + path}, {"resolve", false}};
    const std::string url = args["url"].get<std::string>();
    // Warm-up of every path.
    for (int i = 0; i < 3; ++i) {
      app.call("main", "fetch_source", args);
      (void)tovel::sources::fetch_source_page(client, url, false);
      curl_time(server.url(path));
    }

    std::vector<double> command, core, curl;
    long command_faults = 0, core_faults = 0;
    for (int i = 0; i < rounds; ++i) {
      long faults = minor_faults();
      auto start = Clock::now();
      auto result = app.call("main", "fetch_source", args);
      command.push_back(seconds_since(start));
      command_faults += minor_faults() - faults;
      if (!result) {
        std::fprintf(stderr, "fetch_source failed: %s\n", result.error().c_str());
        return 1;
      }
      result = {};

      faults = minor_faults();
      start = Clock::now();
      result = tovel::sources::fetch_source_page(client, url, false);
      core.push_back(seconds_since(start));
      core_faults += minor_faults() - faults;
      if (!result) return 1;
      result = {};

      const double seconds = curl_time(server.url(path));
      if (seconds < 0) {
        std::fprintf(stderr, "curl failed\n");
        return 1;
      }
      curl.push_back(seconds);
    }
    std::printf("%-8s %7d %11.2f %9.2f %9.2f %9.2f %10.2f %5ld / %-5ld\n",
                page == std::string("small") ? "1 MB" : "7.9 MB", rounds, median(command) * 1000,
                median(core) * 1000, median(curl) * 1000, median(command) / median(curl), median(core) / median(curl),
                command_faults / rounds, core_faults / rounds);
  }
  return 0;
}

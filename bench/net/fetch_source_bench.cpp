// Benchmark (not a test): the same 1 MB and 7.9 MB pages from one loopback
// fixture, fetched through the fetch_source command (real dispatcher, test
// build with the fixture seam) and by the curl command line, in one run.
// Medians of per-fetch times; curl's are its own time_total per transfer.
//   fetch_source_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/desktop_state.hpp"
#include "app/result.hpp"
#include "net/outside_hosts.hpp"
#include "support/fixture_server.hpp"
#include "support/headless_app.hpp"
#include "sources/fetch.hpp"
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

// Per-transfer times that curl itself reports (without its process start).
std::vector<double> curl_times(const std::string& url, int rounds) {
  std::string command = "curl -s";
  for (int i = 0; i < rounds; ++i) command += " -o /dev/null -w '%{time_total}\\n' " + url;
  std::vector<double> out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char line[64];
  while (std::fgets(line, sizeof line, pipe)) out.push_back(std::atof(line));
  pclose(pipe);
  return out;
}

}  // namespace

using tovel::Json;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::string small(1'000'000, 'a'), large(7'900'000, 'b');
  tovel::testing::FixtureServer server([&](const tovel::testing::FixtureRequest& request,
                                           tovel::testing::FixtureConnection& connection) {
    const bool big = request.target.find("large") != std::string::npos;
    connection.write(tovel::testing::FixtureServer::response(200, big ? large : small,
                                                             {{"Content-Type", "text/html; charset=utf-8"}}));
  });
  const std::string host(tovel::net::hosts::kFilmoIpv4);
  tovel::testing::FixtureRoute route(host, 80, static_cast<std::uint16_t>(server.port()));
  tovel::testing::HeadlessApp app;

  // "command": the whole fetch_source command through the dispatcher, the
  // permit and the blocking pool; "core": its network work on the calling thread.
  std::printf("%-8s %7s %14s %11s %9s %8s %8s\n", "page", "rounds", "command ms", "core ms", "curl ms", "cmd/curl",
              "core/curl");
  const auto& client = app.app().state<tovel::DesktopState>().client;
  for (const char* page : {"small", "large"}) {
    const std::string path = std::string("/movies/page-") + page;
    const Json args = {{"url", "http://" + host + path}, {"resolve", false}};
    app.call("main", "fetch_source", args);  // warm-up

    std::vector<double> ours;
    for (int i = 0; i < rounds; ++i) {
      const auto start = Clock::now();
      auto result = app.call("main", "fetch_source", args);
      ours.push_back(seconds_since(start));
      if (!result) {
        std::fprintf(stderr, "fetch_source failed: %s\n", result.error().c_str());
        return 1;
      }
    }
    std::vector<double> core;
    for (int i = 0; i < rounds; ++i) {
      const auto start = Clock::now();
      auto result = tovel::sources::fetch_source_page(client, args["url"].get<std::string>(), false);
      core.push_back(seconds_since(start));
      if (!result) return 1;
    }
    curl_times(server.url(path), 2);  // warm-up
    const auto curl = curl_times(server.url(path), rounds);
    if (curl.empty()) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    std::printf("%-8s %7d %14.2f %11.2f %9.2f %8.2f %8.2f\n", page == std::string("small") ? "1 MB" : "7.9 MB", rounds,
                median(ours) * 1000, median(core) * 1000, median(curl) * 1000, median(ours) / median(curl),
                median(core) / median(curl));
  }
  return 0;
}

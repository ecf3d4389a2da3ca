// Benchmark (not a test): the same 1 MB and 7.9 MB pages from one loopback
// fixture, fetched through the fetch_source command (real dispatcher, test
// build with the fixture seam) and by the curl command line, in one run.
// Every round runs the three ways in turn, the first of them rotating, so
// neither the cold start after curl's process nor a busy machine favours one.
// Each set of rounds prints its medians of per-fetch times (curl's are its own
// time_total per transfer); the last line of a page is the median of the sets.
// "text" is the answer's JSON text as the shell hands it to the page.
//   fetch_source_bench [ROUNDS] [SETS]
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
#include "shell/answer_json.hpp"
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

// Times are medians; ratios are medians of each round's own ratio (the ways of
// one round run within milliseconds of each other, so a busy spell of the
// machine cancels out of them).
struct Figures {
  double command = 0, text = 0, core = 0, curl = 0;
  double command_ratio = 0, with_text_ratio = 0, core_ratio = 0;
  long command_faults = 0, core_faults = 0;
};

void print(const char* page, const std::string& set, const Figures& f) {
  std::printf("%-7s %-6s %9.2f %8.2f %8.2f %8.2f %9.2f %9.2f %9.2f %6ld / %-5ld\n", page, set.c_str(),
              f.command * 1000, f.text * 1000, f.core * 1000, f.curl * 1000, f.command_ratio,
              f.with_text_ratio, f.core_ratio, f.command_faults, f.core_faults);
}

}  // namespace

using tovel::Json;

int main(int argc, char** argv) {
  // The allocator as the desktop start-up sets it, before any thread starts.
  tovel::configure_allocator();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int sets = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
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
  // permit and the blocking pool, to its answer on the main thread; "text": that
  // answer's JSON text; "core": the network work alone on the calling thread.
  std::printf("%-7s %-6s %9s %8s %8s %8s %9s %9s %9s %14s\n", "page", "set", "command", "text", "core", "curl",
              "cmd/curl", "+text/c", "core/curl", "faults/fetch");
  std::printf("%-7s %-6s %9s %8s %8s %8s %9s %9s %9s %14s\n", "", "", "ms", "ms", "ms", "ms", "", "", "",
              "command / core");
  for (const char* page : {"small", "large"}) {
    const char* label = page == std::string("small") ? "1 MB" : "7.9 MB";
    const std::string path = std::string("/movies/page-") + page;
    const Json args = {{"url", "http://" + host + path}, {"resolve", false}};
    const std::string url = args["url"].get<std::string>();
    // Warm-up of every path.
    for (int i = 0; i < 3; ++i) {
      if (auto answer = app.call("main", "fetch_source", args)) (void)tovel::shell::answer_json(*answer);
      (void)tovel::sources::fetch_source_page(client, url, false);
      curl_time(server.url(path));
    }

    std::vector<Figures> results;
    for (int set = 0; set < sets; ++set) {
      std::vector<double> command, text, core, curl, command_ratio, with_text_ratio, core_ratio;
      Figures figures;
      for (int i = 0; i < rounds; ++i) {
        for (int turn = 0; turn < 3; ++turn) {
          const int way = (i + turn) % 3;
          if (way == 0) {
            const long faults = minor_faults();
            const auto start = Clock::now();
            auto result = app.call("main", "fetch_source", args);
            command.push_back(seconds_since(start));
            figures.command_faults += minor_faults() - faults;
            if (!result) {
              std::fprintf(stderr, "fetch_source failed: %s\n", result.error().c_str());
              return 1;
            }
            const auto written = Clock::now();
            const std::string answer = tovel::shell::answer_json(*result);
            text.push_back(seconds_since(written));
          } else if (way == 1) {
            const long faults = minor_faults();
            const auto start = Clock::now();
            auto result = tovel::sources::fetch_source_page(client, url, false);
            core.push_back(seconds_since(start));
            figures.core_faults += minor_faults() - faults;
            if (!result) return 1;
          } else {
            const double seconds = curl_time(server.url(path));
            if (seconds < 0) {
              std::fprintf(stderr, "curl failed\n");
              return 1;
            }
            curl.push_back(seconds);
          }
        }
        command_ratio.push_back(command.back() / curl.back());
        with_text_ratio.push_back((command.back() + text.back()) / curl.back());
        core_ratio.push_back(core.back() / curl.back());
      }
      figures.command = median(command);
      figures.text = median(text);
      figures.command_ratio = median(command_ratio);
      figures.with_text_ratio = median(with_text_ratio);
      figures.core_ratio = median(core_ratio);
      figures.core = median(core);
      figures.curl = median(curl);
      figures.command_faults /= rounds;
      figures.core_faults /= rounds;
      print(label, std::to_string(set + 1), figures);
      results.push_back(figures);
    }
    const auto of_sets = [&](auto member) {
      std::vector<double> values;
      for (const auto& figures : results) values.push_back(static_cast<double>(figures.*member));
      return median(values);
    };
    Figures overall;
    overall.command = of_sets(&Figures::command);
    overall.text = of_sets(&Figures::text);
    overall.command_ratio = of_sets(&Figures::command_ratio);
    overall.with_text_ratio = of_sets(&Figures::with_text_ratio);
    overall.core_ratio = of_sets(&Figures::core_ratio);
    overall.core = of_sets(&Figures::core);
    overall.curl = of_sets(&Figures::curl);
    overall.command_faults = static_cast<long>(of_sets(&Figures::command_faults));
    overall.core_faults = static_cast<long>(of_sets(&Figures::core_faults));
    print(label, "median", overall);
  }
  return 0;
}

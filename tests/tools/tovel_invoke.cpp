// tovel-invoke: drives the real dispatcher headless, as the window shell would
// for a web view of a given label (the access rules count as passed).
//   tovel-invoke LABEL COMMAND JSON-ARGS     (JSON-ARGS may be @FILE)
//   tovel-invoke --script                    (lines "LABEL COMMAND JSON-ARGS" or "sleep MS" on stdin)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "support/headless_app.hpp"

namespace {

using tovel::Json;

std::optional<Json> parse_args(const std::string& text, std::string& error) {
  std::string source = text;
  if (!source.empty() && source[0] == '@') {
    std::ifstream in(source.substr(1), std::ios::binary);
    if (!in) {
      error = "Argumentdatei nicht lesbar: " + source.substr(1);
      return std::nullopt;
    }
    std::ostringstream data;
    data << in.rdbuf();
    source = data.str();
  }
  Json args = Json::parse(source, nullptr, false);
  if (args.is_discarded()) {
    error = "JSON-ARGS ist kein gültiges JSON.";
    return std::nullopt;
  }
  return args;
}

// Compact JSON; text that is not valid UTF-8 is shown with replacement characters.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

int run_one(const std::string& label, const std::string& command, const std::string& args_text) {
  std::string error;
  auto args = parse_args(args_text, error);
  if (!args) {
    std::cerr << error << "\n";
    return 2;
  }
  tovel::testing::HeadlessApp app;
  auto result = app.call(label, command, *args, std::chrono::hours(7));
  if (result) {
    std::cout << compact(*result) << "\n";
    return 0;
  }
  std::cerr << one_line(result.error()) << "\n";
  return 1;
}

int run_script() {
  tovel::testing::HeadlessApp app;
  app.shell().set_event_observer([](std::string_view label, std::string_view event, const Json& payload) {
    if (label == "main") std::cout << "event " << event << " " << compact(payload) << "\n" << std::flush;
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string first, command;
    words >> first;
    if (first == "sleep") {
      long ms = 0;
      words >> ms;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      app.shell().run_until([&] { return std::chrono::steady_clock::now() >= until; }, std::chrono::milliseconds(ms));
      continue;
    }
    words >> command;
    std::string rest;
    std::getline(words, rest);
    const auto start = rest.find_first_not_of(" \t");
    rest = start == std::string::npos ? "{}" : rest.substr(start);
    std::string error;
    auto args = parse_args(rest, error);
    if (!args) {
      std::cout << "err " << error << "\n" << std::flush;
      continue;
    }
    auto result = app.call(first, command, *args, std::chrono::hours(7));
    if (result) {
      std::cout << "ok " << compact(*result) << "\n" << std::flush;
    } else {
      std::cout << "err " << one_line(result.error()) << "\n" << std::flush;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  app.shell().run_until([&] { return app.runtime().in_flight() == 0 || std::chrono::steady_clock::now() >= deadline; },
                        std::chrono::seconds(10));
  app.shell().drain();
  if (auto code = app.shell().exit_code()) std::cout << "exit " << *code << "\n";
  std::cout << std::flush;
  std::fflush(stdout);
  std::_Exit(0);  // a job still running after the wait is not joined
}

}  // namespace

int main(int argc, char** argv) {
  // The states or the shared client could not be built: said, not a crash.
  try {
    if (argc == 2 && std::string(argv[1]) == "--script") return run_script();
    if (argc != 4) {
      std::cerr << "usage: tovel-invoke LABEL COMMAND JSON-ARGS | tovel-invoke --script\n";
      return 2;
    }
    const int code = run_one(argv[1], argv[2], argv[3]);
    std::fflush(stdout);
    std::_Exit(code);
  } catch (const std::exception& error) {
    std::cerr << one_line(error.what()) << "\n";
    return 1;
  }
}

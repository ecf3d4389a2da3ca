// Reads one JSON value per line, [input] or [input, base] (or {"special": input}
// for parse_special_url), and prints our answer for each as one JSON line:
// {"href": ...} or {"error": ...}.
// The differential runner compares these with Node's URL.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "net/url.hpp"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    nlohmann::json out;
    auto item = nlohmann::json::parse(line, nullptr, false);
    if (item.is_object() && item.contains("special") && item["special"].is_string()) {
      auto url = tovel::net::parse_special_url(item["special"].get<std::string>());
      if (url)
        out["href"] = url->href();
      else
        out["error"] = url.error();
    } else if (item.is_discarded() || !item.is_array() || item.empty()) {
      out["error"] = "bad corpus line";
    } else {
      const std::string input = item[0].get<std::string>();
      tovel::Result<tovel::net::Url> url;
      if (item.size() > 1) {
        auto base = tovel::net::parse_url(item[1].get<std::string>());
        url = base ? tovel::net::resolve_url(*base, input) : std::unexpected("base refused: " + base.error());
      } else {
        url = tovel::net::parse_url(input);
      }
      if (url)
        out["href"] = url->href();
      else
        out["error"] = url.error();
    }
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
}

// fetch_source and fetch_cover over a provider host that answers with the
// input: the response head as the callers read it (Content-Length, Location
// and same-origin redirects, the body cap, the declared and sniffed picture
// type). The provider's address is routed to the loopback server through the
// test binaries' fixture seam.
#include "fuzz_input.hpp"
#include "loopback_server.hpp"
#include "net/http_client.hpp"
#include "net/outside_hosts.hpp"
#include "sources/fetch.hpp"
#include "support/net_seam.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tovel::fuzz::LoopbackServer server;
  static const std::string host(tovel::net::hosts::kFilmoIpv4);
  static const tovel::testing::FixtureRoute route(host, 80, server.port());
  static const tovel::net::HttpClient client =
      *tovel::net::HttpClient::create({.user_agent = "Tovel-fuzz", .timeout = std::chrono::milliseconds(2000)});
  static const tovel::sources::FetchLimits limits{.max_page_bytes = 4096, .max_requests = 3, .max_cover_bytes = 4096};
  const std::string_view text = tovel::fuzz::as_text(data, size);
  server.set_answer(text);
  const std::string origin = "http://" + host;
  if (const auto page = tovel::sources::fetch_source_page(client, origin + "/movies/fuzz-title", false, limits))
    (void)page->dump();
  if (size % 2 == 0) {
    if (const auto cover = tovel::sources::fetch_cover_image(client, origin + "/img/poster/tile/fuzz?format=png", limits))
      (void)cover->dump();
  }
  return 0;
}

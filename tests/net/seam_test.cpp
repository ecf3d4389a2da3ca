// The fixture seam as the clients see it.
#include <gtest/gtest.h>

#include <filesystem>

#include "net/http_client.hpp"
#include "net/media_guard.hpp"
#include "support/fixture_server.hpp"
#include "support/net_seam.hpp"
#include "support/tls_fixture.hpp"

namespace tovel::net {
namespace {

using testing::FixtureConnection;
using testing::FixtureRequest;
using testing::FixtureServer;

TEST(FixtureSeam, RoutedHostReachesTheFixtureUnderItsOwnName) {
  std::string host_header;
  FixtureServer server([&](const FixtureRequest& request, FixtureConnection& connection) {
    host_header = request.header("host");
    connection.write(FixtureServer::response(200, "routed"));
  });
  auto client = make_shared_client();
  ASSERT_TRUE(client);
  {
    testing::FixtureRoute route("Provider.Invalid", 80, static_cast<std::uint16_t>(server.port()));
    auto ok = client->perform({.url = "http://provider.invalid/page"});
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(ok->body, "routed");
    EXPECT_EQ(host_header, "provider.invalid");
  }
  // Without the route the name is looked up for real and fails.
  auto gone = client->perform({.url = "http://provider.invalid/page", .timeout = std::chrono::seconds(5)});
  EXPECT_FALSE(gone);
  EXPECT_EQ(server.requests(), 1);
}

}  // namespace
}  // namespace tovel::net

namespace tovel::net {
namespace {

// The shape a media transfer uses: the guard vets the host, the request is
// pinned to the vetted addresses with proxies off, and TLS is verified
// against the test CA for the host's own name.
TEST(FixtureSeam, PinnedHttpsTransferLandsOnTheFixture) {
  auto certificates = testing::make_test_certificates({"media.example"});
  testing::TlsFixtureServer server(certificates, [](const FixtureRequest& request, testing::TlsFixtureConnection& c) {
    c.write(FixtureServer::response(200, "media bytes for " + request.header("host")));
  });
  testing::FixtureTrust trust(certificates.ca_file);
  testing::FixtureRoute route("media.example", 443, static_cast<std::uint16_t>(server.port()));

  auto url = check_media_address("https://media.example/v.mp4");
  ASSERT_TRUE(url);
  auto addresses = resolve_media_host(url->host, url->port_or_default(), false);
  ASSERT_TRUE(addresses) << addresses.error();
  HttpRequest request{.url = url->href(), .use_proxy = false};
  for (const auto& address : *addresses)
    request.resolve.push_back(url->host + ":" + std::to_string(address.port) + ":" + address.ip.to_string());
  auto client = HttpClient::create({.user_agent = "Tovel/0.2"});
  auto answer = client->perform(request);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, "media bytes for media.example");
  std::filesystem::remove_all(certificates.dir);
}

}  // namespace
}  // namespace tovel::net

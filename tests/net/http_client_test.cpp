// Pinned requests of the shared client: they land on exactly the pinned address,
// and a pin that could be bypassed is refused before anything is sent.
#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "support/fixture_server.hpp"

namespace tovel::net {
namespace {

using testing::FixtureConnection;
using testing::FixtureRequest;
using testing::FixtureServer;

TEST(PinnedRequest, LandsOnThePinAndRefusesWhatWouldBypassIt) {
  std::string host_header;
  FixtureServer server([&](const FixtureRequest& request, FixtureConnection& connection) {
    host_header = request.header("host");
    connection.write(FixtureServer::response(200, "pinned"));
  });
  auto client = HttpClient::create({.user_agent = "Tovel/0.2"});
  ASSERT_TRUE(client);
  const std::string port = std::to_string(server.port());
  // A name no resolver knows: only the pin can bring the request to the server.
  const std::string url = "http://pinned.invalid:" + port + "/v.mp4";
  const std::string pin = "pinned.invalid:" + port + ":127.0.0.1";

  auto landed = client->perform({.url = url, .use_proxy = false, .resolve = {pin}});
  ASSERT_TRUE(landed) << landed.error().text;
  EXPECT_EQ(landed->body, "pinned");
  EXPECT_EQ(host_header, "pinned.invalid:" + port);

  struct Case {
    HttpRequest request;
    const char* error;
  } cases[] = {
      {{.url = url, .use_proxy = true, .resolve = {pin}}, "pinned request through a proxy"},
      {{.url = url, .use_proxy = true, .connect_to = {"pinned.invalid:" + port + ":127.0.0.1:" + port}},
       "pinned request through a proxy"},
      {{.url = url, .use_proxy = false, .resolve = {"other.invalid:" + port + ":127.0.0.1"}},
       "pinned request for a host without a pin"},
      {{.url = url, .use_proxy = false, .resolve = {"pinned.invalid:1:127.0.0.1"}},
       "pinned request for a host without a pin"},
  };
  for (const auto& c : cases) {
    auto refused = client->perform(c.request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, c.error);
  }
  EXPECT_EQ(server.requests(), 1);
}

}  // namespace
}  // namespace tovel::net

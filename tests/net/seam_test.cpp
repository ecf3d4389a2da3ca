// The fixture seam as the clients see it.
#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "support/fixture_server.hpp"
#include "support/net_seam.hpp"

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

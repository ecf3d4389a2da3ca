// The shared client against a loopback fixture server.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "support/fixture_server.hpp"

namespace tovel::net {
namespace {

using testing::FixtureConnection;
using testing::FixtureRequest;
using testing::FixtureServer;

TEST(SharedClient, SendsItsUserAgentAndKeepsRedirectsUnfollowed) {
  std::string agent;
  FixtureServer server([&](const FixtureRequest& request, FixtureConnection& connection) {
    agent = request.header("user-agent");
    // Any path but /moved answers 200 with "hello". A client that followed the redirect would
    // therefore come back with 200 instead of 302.
    if (request.target == "/moved")
      connection.write(FixtureServer::response(302, "", {{"Location", "/elsewhere"}}));
    else
      connection.write(FixtureServer::response(200, "hello"));
  });
  auto client = make_shared_client();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->settings().timeout, std::chrono::seconds(20));

  auto ok = client->perform({.url = server.url("/page")});
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->head.status, 200);
  EXPECT_EQ(ok->body, "hello");
  EXPECT_EQ(agent, "Tovel/0.2");

  auto moved = client->perform({.url = server.url("/moved")});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->head.status, 302);
  EXPECT_EQ(moved->head.header("location"), "/elsewhere");
  // Two calls make two requests. Following the redirect to /elsewhere would have made it three.
  EXPECT_EQ(server.requests(), 2);
}

TEST(SharedClient, StalledBodyIsCutAtTheWholeRequestLimit) {
  // Declared before the server, so it is destroyed after it and the handler can still read it
  // while the server shuts down. It is atomic because the handler polls it while the test sets it.
  std::atomic<bool> finished{false};
  FixtureServer server([&](const FixtureRequest&, FixtureConnection& connection) {
    // The header promises 100 bytes and only three follow, which leaves the client waiting for
    // another 97.
    connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    // Up to 300 pauses of 10 ms keep the connection open for about 3 s. Closing it at once would
    // end the transfer as a broken body, not as a timeout.
    for (int i = 0; i < 300 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  // The same client with a short limit stands in for the 20 s of the real one.
  auto client = HttpClient::create({.user_agent = "Tovel/0.2", .timeout = std::chrono::milliseconds(500)});
  ASSERT_TRUE(client);
  const auto start = std::chrono::steady_clock::now();
  auto result = client->perform({.url = server.url("/stall")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::timeout);
  // The bound lies well above the 500 ms limit but no higher than the server's own hold, so a
  // client that merely waited for the server to give up would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // Lets the handler leave its loop early instead of sleeping out the rest of its 3 s.
  finished = true;
}

TEST(SharedClient, CallerCanAbortFromTheBody) {
  FixtureServer server([](const FixtureRequest&, FixtureConnection& connection) {
    connection.write(FixtureServer::response(200, std::string(100000, 'x')));
  });
  auto client = make_shared_client();
  size_t seen = 0;
  // Returning false stops the transfer. Pieces of 600 and 600 bytes would give true at 600 and
  // false at 1200, so the call ends long before the 100000 bytes are through.
  auto result = client->perform({.url = server.url("/big"), .on_body = [&](std::string_view piece) {
                                   seen += piece.size();
                                   return seen < 1000;
                                 }});
  ASSERT_FALSE(result);
  // The abort has its own kind, so a caller can tell its own stop from a timeout.
  EXPECT_EQ(result.error().kind, HttpErrorKind::aborted_by_caller);
}

}  // namespace
}  // namespace tovel::net

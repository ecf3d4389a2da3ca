// fetch_source and fetch_cover against loopback fixtures standing in for the
// provider hosts (through the fixture seam).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/desktop_state.hpp"
#include "app/dispatcher.hpp"
#include "net/outside_hosts.hpp"
#include "sources/fetch.hpp"
#include "support/fixture_server.hpp"
#include "support/headless_app.hpp"
#include "support/net_seam.hpp"
#include "support/tls_fixture.hpp"

namespace tovel::sources {
namespace {

using testing::FixtureConnection;
using testing::FixtureRequest;
using testing::FixtureServer;
using testing::TlsFixtureConnection;
using testing::TlsFixtureServer;

// The certificate, the route and the urls below are all built from this one constant, so they
// cannot drift apart from the host that the fetch code uses.
const std::string kWorldHost(net::hosts::kAniworldHost);
const std::string kWorld = "https://" + kWorldHost;
const std::string kFilmoIp(net::hosts::kFilmoIpv4);
const std::string kFilmo = "http://" + kFilmoIp;

// Leaves out the blank line that ends a head, so the caller can add length or encoding headers and
// must then close the head itself. Values are written unescaped, which lets a test place a folded
// line inside one.
std::string head(int status, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  return out + "Connection: close\r\n";
}

std::string redirect(const std::string& location) { return head(302, {{"Location", location}}) + "Content-Length: 0\r\n\r\n"; }

// Works with anything whose write takes a string and returns whether it went out. The last piece
// is shorter where needed: 8,000,001 bytes become 122 chunks of 65,536 and one of 4,609, whose
// size line reads 1201 in hex.
template <class Connection>
void write_chunked(Connection& connection, std::size_t total) {
  connection.write(head(200) + "Transfer-Encoding: chunked\r\n\r\n");
  const std::size_t piece = 65536;
  char size_line[32];
  for (std::size_t sent = 0; sent < total;) {
    const std::size_t n = std::min(piece, total - sent);
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
    // A failed write means that the client has hung up, as it may once its size cap is passed;
    // sending the rest would be pointless.
    if (!connection.write(size_line + std::string(n, 'x') + "\r\n")) return;
    sent += n;
  }
  // The chunk of size zero marks a complete body; without it the client would see a body that was
  // cut short.
  connection.write("0\r\n\r\n");
}

// The aniworld host over TLS and the filmo host over plain HTTP, both answered
// by one table of paths.
class FetchFixture : public ::testing::Test {
 protected:
  using Answer = std::function<void(const FixtureRequest&, const std::function<bool(const std::string&)>&)>;

  // The certificates are made once and shared by the tests of this suite, while the servers and
  // routes are new for each test.
  static void SetUpTestSuite() { certificates_ = new testing::TestCertificates(testing::make_test_certificates({kWorldHost})); }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(certificates_->dir);
    delete certificates_;
  }

  void SetUp() override {
    // A generic lambda, because the TLS and the plain server hand over different connection types.
    // The answer is copied under the lock and run after its release; an answer that sleeps or
    // waits would otherwise block the other connections as well as answer() and seen().
    auto handle = [this](const FixtureRequest& request, auto& connection) {
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so requests for paths without an answer, which get a 404,
        // count in seen() too.
        seen_.push_back(request.target);
        auto it = answers_.find(request.target);
        if (it != answers_.end()) answer = it->second;
      }
      auto write = [&](const std::string& bytes) { return connection.write(bytes); };
      if (answer)
        answer(request, write);
      else
        connection.write(FixtureServer::response(404, "nothing here"));
    };
    // The servers start first because the routes need their ports. The client comes last, when
    // trust and routes are in place.
    tls_ = std::make_unique<TlsFixtureServer>(*certificates_, handle);
    plain_ = std::make_unique<FixtureServer>(handle);
    trust_ = std::make_unique<testing::FixtureTrust>(certificates_->ca_file);
    world_route_ = std::make_unique<testing::FixtureRoute>(kWorldHost, 443, tls_->port());
    filmo_route_ = std::make_unique<testing::FixtureRoute>(kFilmoIp, 80, plain_->port());
    client_ = *net::make_shared_client();
  }

  // The key is the whole request target with its query, so "good?format=png" and "good" are
  // different entries. A second call for the same target replaces the first.
  void answer(const std::string& target, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[target] = std::move(answer);
  }
  // The bytes go out as they are, so they must hold a complete response with status line and
  // headers.
  void answer(const std::string& target, std::string bytes) {
    answer(target, [bytes](const FixtureRequest&, const std::function<bool(const std::string&)>& write) { write(bytes); });
  }
  // Returns a copy, since the server threads may go on adding while the test looks at the list.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // The answer's value of `key`, or the message.
  std::string source(const std::string& url, bool resolve, const std::string& key) {
    // Folding value and error into one string lets a test compare either with a single EXPECT_EQ.
    // A successful answer without the key would throw from at().
    auto result = fetch_source_page(*client_, url, resolve);
    return result ? result->at(key).get<std::string>() : result.error();
  }

  static testing::TestCertificates* certificates_;
  // The order of these members matters. They are destroyed from last to first: the client, the
  // routes and the trust go before the servers, and the lock, table and list that the handlers use
  // go after them.
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> seen_;
  std::unique_ptr<TlsFixtureServer> tls_;
  std::unique_ptr<FixtureServer> plain_;
  std::unique_ptr<testing::FixtureTrust> trust_;
  std::unique_ptr<testing::FixtureRoute> world_route_, filmo_route_;
  std::optional<net::HttpClient> client_;
};

testing::TestCertificates* FetchFixture::certificates_ = nullptr;

TEST_F(FetchFixture, ResolveModeFollowsItsOriginAndAnswersTheForeignTarget) {
  // The expected url shows the target in normal form: the host in lower case and the default port
  // 443 dropped, with the query kept.
  answer("/redirect/1", redirect("https://VOE.sx:443/e/abc?x=1"));
  // This redirect stays on the provider's own host, so it is followed; the page it reaches answers
  // 200 and no foreign target turns up.
  answer("/redirect/2", redirect("/anime/stream/one-piece"));
  answer("/anime/stream/one-piece", FixtureServer::response(200, "<html>title</html>"));
  answer("/redirect/3", FixtureServer::response(200, "no redirect"));
  // Resolving the dots removes staffel-1 and then x, which leaves /anime/stream/y. That path
  // redirects again, to an address without a scheme, which takes https from the page it came from.
  answer("/redirect/4", redirect("/anime/stream/x/staffel-1/../../y"));
  // A folded line continues the header before it; it is no Location of its own.
  answer("/redirect/5", head(302, {{"X-Note", "a\r\n Location: https://voe.sx/e/folded"}}) + "Content-Length: 0\r\n\r\n");
  // A blank folded line does not end the head.
  answer("/redirect/6", head(302, {{"X-Note", "a\r\n \t"}, {"Location", "https://voe.sx/e/6"}}) + "Content-Length: 0\r\n\r\n");
  answer("/anime/stream/y", redirect("//hoster.example/e/9"));
  EXPECT_EQ(source(kWorld + "/redirect/1", true, "url"), "https://voe.sx/e/abc?x=1");
  EXPECT_EQ(source(kWorld + "/redirect/2", true, "url"), "Kein Weiterleitungsziel.");
  EXPECT_EQ(source(kWorld + "/redirect/3", true, "url"), "Kein Weiterleitungsziel.");
  EXPECT_EQ(source(kWorld + "/anime/stream/one-piece", true, "url"), "Kein Weiterleitungsziel.");
  EXPECT_EQ(source(kWorld + "/redirect/4", true, "url"), "https://hoster.example/e/9");
  EXPECT_EQ(source(kWorld + "/redirect/5", true, "url"), "Weiterleitung ohne Ziel.");
  EXPECT_EQ(source(kWorld + "/redirect/6", true, "url"), "https://voe.sx/e/6");
  // A redirect link is not a page.
  EXPECT_EQ(source(kWorld + "/redirect/1", false, "html"), "Quellenadresse ist nicht freigegeben.");
}

TEST_F(FetchFixture, PageModeJudgesEveryTargetAgainstThePolicy) {
  answer("/anime/stream/a", redirect("/genre/drama"));
  answer("/anime/stream/b", redirect("/animes"));
  answer("/animes", FixtureServer::response(200, "index"));
  // The same host over plain http is refused like a foreign one, so the scheme counts as well as
  // the name.
  answer("/anime/stream/c", redirect("http://" + kWorldHost + "/animes"));
  // The foreign address that resolve mode would return as its result is an error when a page is
  // wanted.
  answer("/anime/stream/d", redirect("https://voe.sx/e/1"));
  EXPECT_EQ(source(kWorld + "/anime/stream/a", false, "html"), "Quellenadresse ist nicht freigegeben.");
  EXPECT_EQ(source(kWorld + "/anime/stream/b", false, "html"), "index");
  EXPECT_EQ(source(kWorld + "/anime/stream/c", false, "html"), "Unerwartete Quellendomain.");
  EXPECT_EQ(source(kWorld + "/anime/stream/d", false, "html"), "Unerwartete Quellendomain.");
  // The error text alone would not show whether the refused target had been requested first; the
  // list of requests does.
  const auto targets = seen();
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/genre/drama"), 0);
}

TEST_F(FetchFixture, AtMostFiveRequestsPerCall) {
  for (int i = 1; i <= 5; ++i)
    answer("/movies/hop" + std::to_string(i), redirect(kFilmo + "/movies/hop" + std::to_string(i + 1)));
  answer("/movies/hop6", FixtureServer::response(200, "arrived"));
  // Four redirects are followed.
  EXPECT_EQ(source(kFilmo + "/movies/hop2", false, "html"), "arrived");
  // Starting at hop2, the requests are hop2, hop3, hop4, hop5 and hop6, and the fifth brings the
  // page.
  EXPECT_EQ(seen().size(), 5u);
  EXPECT_EQ(source(kFilmo + "/movies/hop1", false, "html"), "Zu viele Weiterleitungen.");
  // Starting at hop1, the fifth request is hop5 and its answer is one more redirect. The call
  // gives up there without asking for hop6, so the total grows by exactly five.
  EXPECT_EQ(seen().size(), 10u);
}

TEST_F(FetchFixture, PageSizeCapDeclaredAndRunning) {
  const std::size_t cap = 8'000'000;
  // One size sits exactly on the cap and must pass, the other is one byte over and must fail. Each
  // is served with a declared length and in chunks, because only the first can be refused from the
  // head.
  for (std::size_t size : {cap, cap + 1}) {
    const std::string suffix = std::to_string(size);
    answer("/movies/declared-" + suffix, FixtureServer::response(200, std::string(size, 'x')));
    // The size is captured by value, as the answer runs after this loop has moved on. Writer only
    // gives the plain write function the member that write_chunked calls.
    answer("/movies/chunked-" + suffix, [size](const FixtureRequest&, const auto& write) {
      struct Writer {
        const std::function<bool(const std::string&)>& w;
        bool write(const std::string& b) { return w(b); }
      } writer{write};
      write_chunked(writer, size);
    });
  }
  // A declared length past any integer is still declared, and too large.
  answer("/movies/declared-huge", head(200) + "Content-Length: 123456789012345678901234\r\n\r\nshort");
  // Many digits but a small value: the leading zeros leave 5, the length of "short". Counting
  // digits is therefore no way to spot a length that is too large.
  answer("/movies/declared-padded", head(200) + "Content-Length: 0000000000000000000000005\r\n\r\nshort");
  EXPECT_EQ(source(kFilmo + "/movies/declared-huge", false, "html"), "Antwort zu groß.");
  EXPECT_EQ(source(kFilmo + "/movies/declared-padded", false, "html"), "short");
  for (const char* kind : {"declared-", "chunked-"}) {
    // Fetches directly and compares only the length, so a failure does not print eight million
    // characters.
    auto fits = fetch_source_page(*client_, kFilmo + "/movies/" + kind + std::to_string(cap), false);
    ASSERT_TRUE(fits) << kind << fits.error();
    EXPECT_EQ(fits->at("html").get<std::string>().size(), cap);
    EXPECT_EQ(source(kFilmo + "/movies/" + kind + std::to_string(cap + 1), false, "html"), "Antwort zu groß.") << kind;
  }
}

TEST_F(FetchFixture, StatusAndRedirectAnswers) {
  answer("/movies/missing", FixtureServer::response(404, "gone"));
  answer("/movies/odd", FixtureServer::response(599, "odd"));
  // 304 lies in the 3xx range and carries no Location, so it is reported as a redirect without a
  // target and not as a plain status.
  answer("/movies/not-modified", head(304) + "Content-Length: 0\r\n\r\n");
  // Raw bytes outside ASCII make the Location count as absent, whereas the unclosed bracket in the
  // next answer is readable text that fails as an address. The two give different messages.
  answer("/movies/eight-bit", redirect("/movies/\xc3\xa4"));
  answer("/movies/broken", redirect("http://[::1"));
  answer("/movies/port", redirect(kFilmo + ":8080/movies/x"));
  answer("/movies/ftp", redirect("ftp://example.com/x"));
  answer("/movies/mail", redirect("mailto:someone@example.com"));
  answer("/movies/broken-ftp", redirect("ftp://[::1/x"));
  // The bytes ff and fe cannot occur in UTF-8 and become one U+FFFD each, while the valid pair c3
  // a4 comes through unchanged.
  answer("/movies/bytes", FixtureServer::response(200, "ok \xff\xfe end \xc3\xa4"));
  // A character cut in two by the chunks, and one cut off by the end.
  for (const std::string end : {"", "\xe2\x82"}) {
    answer("/movies/split" + std::to_string(end.size()), [end](const FixtureRequest&, const auto& write) {
      // The first chunk is four bytes: a, b and the first two of the three bytes e2 82 ac. The
      // pause after it makes it likely that the client reads this part alone, so decoding each
      // piece by itself would spoil the character.
      write(head(200) + "Transfer-Encoding: chunked\r\n\r\n4\r\nab\xe2\x82\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // For split2 this adds a last chunk with e2 82 and nothing after it; the expected text ends
      // in a single U+FFFD for the two bytes.
      const std::string last = end.empty() ? "" : std::to_string(end.size()) + "\r\n" + end + "\r\n";
      // The literal is broken after \xac because a hex escape takes in every hex digit that
      // follows, so the c and d would become part of it.
      write("3\r\n\xac" "cd\r\n" + last + "0\r\n\r\n");
    });
  }
  EXPECT_EQ(source(kFilmo + "/movies/missing", false, "html"), "Quelle meldet HTTP 404 Not Found.");
  // 599 has no registered reason phrase, so the message carries a placeholder where 404 has its
  // name.
  EXPECT_EQ(source(kFilmo + "/movies/odd", false, "html"), "Quelle meldet HTTP 599 <unknown status code>.");
  EXPECT_EQ(source(kFilmo + "/movies/not-modified", false, "html"), "Weiterleitung ohne Ziel.");
  EXPECT_EQ(source(kFilmo + "/movies/eight-bit", false, "html"), "Weiterleitung ohne Ziel.");
  EXPECT_EQ(source(kFilmo + "/movies/broken", false, "html"), "Ungültige Weiterleitung.");
  // The target passes the address rule first: a port on this host is refused there.
  EXPECT_EQ(source(kFilmo + "/movies/port", false, "html"), "Quellenadresse ist nicht freigegeben.");
  // Another scheme resolves, and the address rule refuses it; one that does not resolve is invalid.
  EXPECT_EQ(source(kFilmo + "/movies/ftp", false, "html"), "Ungültige Player-Adresse.");
  EXPECT_EQ(source(kFilmo + "/movies/mail", false, "html"), "Ungültige Player-Adresse.");
  EXPECT_EQ(source(kFilmo + "/movies/broken-ftp", false, "html"), "Ungültige Weiterleitung.");
  EXPECT_EQ(source(kFilmo + "/movies/bytes", false, "html"), "ok \xef\xbf\xbd\xef\xbf\xbd end \xc3\xa4");
  EXPECT_EQ(source(kFilmo + "/movies/split0", false, "html"), "ab\xe2\x82\xac" "cd");
  EXPECT_EQ(source(kFilmo + "/movies/split2", false, "html"), "ab\xe2\x82\xac" "cd\xef\xbf\xbd");
  // Refused before any request: the address rule, then the policy.
  const auto before = seen().size();
  // Writing the port is refused even though 80 is the default for http. In the next line the dots
  // are refused in a given address, while the dots in a redirect target are resolved before that
  // target is judged.
  EXPECT_EQ(source(kFilmo + ":80/movies/x", false, "html"), "Quellenadresse ist nicht freigegeben.");
  EXPECT_EQ(source(kFilmo + "/movies/a/../x", false, "html"), "Quellenpfad ist nicht freigegeben.");
  EXPECT_EQ(source("ftp://example.com/", false, "html"), "Ungültige Player-Adresse.");
  // Resolve mode wants a redirect link, so a path that is fine as a page is refused here.
  EXPECT_EQ(source(kFilmo + "/movies/x", true, "url"), "Quellenadresse ist nicht freigegeben.");
  // None of the four refused addresses may have reached the server.
  EXPECT_EQ(seen().size(), before);
}

// Both answers stall for one second against a limit of 300 ms, once in the middle of the body and
// once before the head. The two cases have different messages, so the limit has to cover reading
// the body too.
TEST_F(FetchFixture, StalledServerIsCutByTheRequestLimit) {
  answer("/movies/stall-body", [](const FixtureRequest&, const auto& write) {
    // Promises 100 bytes and sends three, so the client has a good head and goes on waiting for
    // the body.
    write(head(200) + "Content-Length: 100\r\n\r\nabc");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  answer("/movies/stall-head", [](const FixtureRequest&, const auto&) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  // The shared client's 20 s, shortened.
  auto quick = net::HttpClient::create({.user_agent = "Tovel/0.2", .timeout = std::chrono::milliseconds(300)});
  auto body = fetch_source_page(*quick, kFilmo + "/movies/stall-body", false);
  ASSERT_FALSE(body);
  // Only the fixed start is compared, since the text after it depends on the cause of the failure.
  EXPECT_TRUE(body.error().starts_with("Antwort unvollständig: ")) << body.error();
  auto nothing = fetch_source_page(*quick, kFilmo + "/movies/stall-head", false);
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().starts_with("Quellenabruf fehlgeschlagen: ")) << nothing.error();
}

TEST_F(FetchFixture, CoverAnswers) {
  // The eight bytes are the PNG signature, which is what makes this count as a PNG; the rest need
  // not be a real picture.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  const std::string base = "/img/poster/tile/";
  std::string accept;
  answer(base + "good?format=png", [&, png](const FixtureRequest& request, const auto& write) {
    // Written on a server thread and read by the test only after the cover call has returned.
    accept = request.header("accept");
    // The odd case and the parameter after the semicolon must not matter: the type is still taken
    // as image/png.
    write(FixtureServer::response(200, png, {{"Content-Type", "Image/PNG; q=1"}}));
  });
  // PNG bytes under a JPEG type: the declared type and the content have to agree, so each being an
  // allowed format is not enough.
  answer(base + "liar", FixtureServer::response(200, png, {{"Content-Type", "image/jpeg"}}));
  answer(base + "untyped", FixtureServer::response(200, png));
  answer(base + "moved", redirect(base + "good"));
  // Three signature bytes and 1,999,997 filler bytes make exactly 2,000,000, the largest cover
  // that passes.
  answer(base + "fits", FixtureServer::response(200, "\xFF\xD8\xFF" + std::string(2'000'000 - 3, 'j'),
                                                {{"Content-Type", "image/jpeg"}}));
  // One byte over the cap. With a declared length the response is refused as such; the chunked one
  // below is found too large only while reading and has a message of its own.
  answer(base + "declared-big", FixtureServer::response(200, std::string(2'000'001, 'j'), {{"Content-Type", "image/jpeg"}}));
  answer(base + "chunked-big", [](const FixtureRequest&, const auto& write) {
    struct Writer {
      const std::function<bool(const std::string&)>& w;
      bool write(const std::string& b) { return w(b); }
    } writer{write};
    write_chunked(writer, 2'000'001);
  });
  auto cover = [&](const std::string& name) {
    auto result = fetch_cover_image(*client_, kFilmo + base + name);
    return result ? result->at("dataUrl").get<std::string>() : result.error();
  };
  EXPECT_EQ(cover("good?format=png"), "data:image/png;base64,iVBORw0KGgpwaXhlbHM=");
  EXPECT_EQ(accept, "image/webp,image/png,image/jpeg");
  EXPECT_EQ(cover("liar"), "Cover ist kein freigegebenes Rasterbild.");
  EXPECT_EQ(cover("untyped"), "Cover ist kein freigegebenes Rasterbild.");
  EXPECT_EQ(cover("moved"), "Cover-Antwort nicht freigegeben.");
  EXPECT_EQ(cover("missing"), "Cover-Antwort nicht freigegeben.");
  // The JPEG signature ff d8 ff is 24 bits, which base64 splits into 63, 61, 35 and 63, the
  // characters /9j/. Checking the start is enough and keeps two million bytes out of the output.
  EXPECT_TRUE(cover("fits").starts_with("data:image/jpeg;base64,/9j/"));
  EXPECT_EQ(cover("declared-big"), "Cover-Antwort nicht freigegeben.");
  EXPECT_EQ(cover("chunked-big"), "Cover zu groß.");
}

// Through the dispatcher: the gate, the cover policy and the fifth call waiting.
TEST_F(FetchFixture, FifthFetchWaitsForAPermit) {
  // The slow answer holds its request until the test opens the gate, so the number of fetches
  // under way can be checked at rest. held counts the requests that have arrived and is not
  // lowered again.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool open = false;
  int held = 0;
  answer("/movies/slow", [&](const FixtureRequest&, const auto& write) {
    {
      std::unique_lock lock(gate_mutex);
      ++held;
      gate_changed.notify_all();
      // The predicate is checked before sleeping, so a request that arrives after the gate has
      // opened, as the fifth does, goes straight through.
      gate_changed.wait(lock, [&] { return open; });
    }
    write(FixtureServer::response(200, "slow"));
  });
  testing::HeadlessApp headless;
  // Two refusals that need no permit: the window player-1 may not call this command, and the cover
  // policy rejects the gif format.
  EXPECT_EQ(headless.call("player-1", "fetch_source", {{"url", kFilmo + "/movies/slow"}, {"resolve", false}}).error(),
            "Nicht freigegeben.");
  EXPECT_EQ(headless.call("main", "fetch_cover", {{"url", kFilmo + "/img/poster/tile/a?format=gif"}}).error(),
            "Cover-Adresse nicht freigegeben.");

  std::mutex answers_mutex;
  std::vector<CommandResult> answers;
  for (int i = 0; i < 5; ++i) {
    shell::CommandCall call{"fetch_source", {{"url", kFilmo + "/movies/slow"}, {"resolve", false}}, "main",
                            [&](CommandResult result) {
                              // The results may arrive on other threads and at the same time, so
                              // the list needs its lock.
                              std::lock_guard lock(answers_mutex);
                              answers.push_back(std::move(result));
                            }};
    // The dispatch has to return before the fetch is done; if it waited, the first call would hang
    // here on the closed gate.
    ASSERT_TRUE(dispatch_command(headless.app(), std::move(call)));
  }
  {
    std::unique_lock lock(gate_mutex);
    ASSERT_TRUE(gate_changed.wait_for(lock, std::chrono::seconds(10), [&] { return held == 4; }));
  }
  auto& slots = *headless.app().state<DesktopState>().fetch_slots;
  // There is no signal for a queued call, so this polls for up to 200 times 5 ms, one second. Four
  // requests being held does not yet mean that the fifth has joined the queue.
  for (int i = 0; i < 200 && slots.waiting() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(slots.available(), 0u);
  EXPECT_EQ(slots.waiting(), 1u);
  EXPECT_EQ(held, 4);
  {
    std::lock_guard lock(gate_mutex);
    // Set under the lock, so that an answer between checking the predicate and falling asleep
    // cannot miss the notification.
    open = true;
  }
  gate_changed.notify_all();
  // Waits at most five seconds in pauses of 5 ms. The lock is released before each pause, as the
  // callbacks need it to add their results.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(answers_mutex);
      if (answers.size() == 5) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(answers_mutex);
  ASSERT_EQ(answers.size(), 5u);
  // An error is replaced by an object saying "failed", so it shows up as a failed comparison and
  // at() has a value to read.
  for (const auto& result : answers) EXPECT_EQ(result.value_or(Json{{"html", "failed"}}).at("html"), "slow");
  // Checked as soon as the fifth result is in, so each permit must be given back before its result
  // is delivered.
  EXPECT_EQ(slots.available(), 4u);
}

// tovel-invoke with the provider host routed to a fixture: a refused address
// answers its text and no request reaches the fixture.
TEST_F(FetchFixture, RefusedAddressThroughTovelInvokeSendsNothing) {
  // The refused address would get a good page if it were asked for, so a request that slips
  // through would show in the output as well as in seen().
  answer("/genre/drama", FixtureServer::response(200, "must not be read"));
  // The command runs in a process of its own, which the routes and trust set up in this one do not
  // reach, so they go in through the environment as host:443=port. Standard error is joined in
  // because the output is compared with the refusal text.
  const std::string command = "TOVEL_FIXTURE_CA='" + certificates_->ca_file + "' TOVEL_FIXTURE_ROUTES='" + kWorldHost +
                              ":443=" + std::to_string(tls_->port()) + "' " TOVEL_BINARY_DIR
                              "/tovel-invoke main fetch_source '{\"url\":\"" + kWorld +
                              "/genre/drama\",\"resolve\":true}' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // A refusal must also show in the exit status, so that scripts can tell it from an answer.
  EXPECT_NE(pclose(pipe), 0);
  EXPECT_EQ(output, "Quellenadresse ist nicht freigegeben.\n");
  EXPECT_TRUE(seen().empty());

  // The same route serves an allowed page, so the route itself works.
  answer("/animes", FixtureServer::response(200, "index"));
  // Standard error is left out this time, so the comparison below covers exactly what the command
  // prints as its result.
  const std::string allowed = "TOVEL_FIXTURE_CA='" + certificates_->ca_file + "' TOVEL_FIXTURE_ROUTES='" + kWorldHost +
                              ":443=" + std::to_string(tls_->port()) + "' " TOVEL_BINARY_DIR
                              "/tovel-invoke main fetch_source '{\"url\":\"" + kWorld + "/animes\",\"resolve\":false}'";
  pipe = popen(allowed.c_str(), "r");
  ASSERT_TRUE(pipe);
  output.clear();
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(output, "{\"html\":\"index\"}\n");
}

}  // namespace
}  // namespace tovel::sources

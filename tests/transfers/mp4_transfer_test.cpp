// Media requests and the MP4 transfer against the loopback media fixture:
// retries with a fake clock, resume by validator, redirects, limits, cancel.
#include <future>

#include <gtest/gtest.h>
#include <sodium.h>

#include "downloads/fetch_media.hpp"
#include "downloads/media_request.hpp"
#include "downloads/mp4_transfer.hpp"
#include "media_fixture.hpp"
#include "transfer_fakes.hpp"

namespace tovel::downloads {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::MediaFixture;
using testing::Served;
using testing::TempFolder;
using testing::url;

// Builds a repeatable body: a 12-byte MP4 start, then the top bytes of a linear congruential
// sequence. The same size and seed give the same bytes, so a download can be compared with its
// source. The final resize cuts into the header when size is below 12.
std::string mp4_bytes(std::size_t size, unsigned seed) {
  // The explicit length keeps the leading null bytes; read as a C string, the literal would end at
  // once and come out empty.
  std::string bytes = std::string("\0\0\0\x18", 4) + "ftypisom";
  std::uint32_t state = seed * 2654435761u + 1;
  while (bytes.size() < size) {
    state = state * 1664525u + 1013904223u;
    bytes += static_cast<char>(state >> 24);
  }
  bytes.resize(size);
  return bytes;
}

std::string sha256(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string hex;
  for (unsigned char b : digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// Fetches without a kind are MP4 transfers here.
struct Download : testing::Download {
  Download() { default_kind = "mp4"; }
};

class Mp4Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 0 the first time, 1 when it is already initialised and -1 on failure, so
    // later tests in the same process pass too.
    ASSERT_GE(sodium_init(), 0);
    fixture.route("cdn.example");
    fixture.route("mirror.example");
  }
  MediaFixture fixture;
};

TEST_F(Mp4Transfer, TemporaryFailuresAreRetriedAfterTheBackOff) {
  const std::string source = mp4_bytes(50'000, 1);
  fixture.serve("cdn.example/a.mp4", {.body = source, .fail_times = 4});
  Download download;
  ASSERT_TRUE(download.fetch("http://cdn.example/a.mp4"));
  EXPECT_EQ(download.media(), source);
  EXPECT_EQ(download.clock.slept(), 15s);  // 1 + 2 + 4 + 8
  EXPECT_EQ(download.ctx.written, source.size());
  EXPECT_EQ(fixture.seen().size(), 5u);
  EXPECT_EQ(fixture.seen()[0].user_agent, "Tovel Offline/1.0");
  EXPECT_EQ(download.statuses.back(), "");
}

// 503 and 429 use up the whole retry sequence, while 404, 410 and 501 end after one request; a 5xx
// status alone is not enough for a retry. The 100 failures exceed the 13 attempts, so a path does
// not recover during its case.
TEST_F(Mp4Transfer, StatusesEndAfterThirteenAttemptsOrAtOnce) {
  const struct {
    int status;
    std::size_t requests;
    const char* error;
  } cases[] = {
      {503, 13, "Medienquelle ist vorübergehend nicht erreichbar."},
      {429, 13, "Medienquelle ist vorübergehend nicht erreichbar."},
      {404, 1, "Medienquelle nicht verfügbar."},
      {410, 1, "Medienquelle nicht verfügbar."},
      {501, 1, "Medienquelle nicht verfügbar."},
  };
  for (const auto& c : cases) {
    const std::string path = "cdn.example/s" + std::to_string(c.status);
    fixture.serve(path, {.body = "x", .fail_times = 100, .fail_status = c.status});
    // The fixture keeps the requests of earlier cases, so each case counts a difference: the
    // second one starts at 13 and ends at 26.
    const auto before = fixture.seen().size();
    Download download;
    const auto result = download.fetch("http://" + path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(fixture.seen().size() - before, c.requests) << c.status;
  }
}

// The first response breaks off after cut bytes; the client waits once, asks for the rest and
// joins the parts. In the large cases 21,000,123 lies 4,027 bytes past the 4096-byte boundary at
// 20,996,096, so the cut falls inside a page.
TEST_F(Mp4Transfer, CutBodyResumesWithRangeAndIfRange) {
  // Small files, and large ones cut off a page boundary after several stretches
  // went to the device behind the download.
  const struct {
    std::size_t size;
    std::size_t cut;
    bool chunked;
  } cases[] = {{900'000, 300'000, false}, {900'000, 300'000, true}, {40'000'000, 21'000'123, false},
               {40'000'000, 21'000'123, true}};
  for (const auto& [size, cut, chunked] : cases) {
    const std::string source = mp4_bytes(size, 2);
    const std::string path = (chunked ? "/chunked-" : "/cut-") + std::to_string(size) + ".mp4";
    fixture.serve("cdn.example" + path, {.body = source, .etag = "\"v1\"", .cut_once_at = cut, .chunked = chunked});
    Download download;
    const auto result = download.fetch("http://cdn.example" + path, "mp4", "https://site.example/watch?x=1");
    ASSERT_TRUE(result) << path << ": " << result.error();
    EXPECT_EQ(sha256(download.media()), sha256(source));
    EXPECT_EQ(download.ctx.written, source.size());
    const auto seen = fixture.seen();
    ASSERT_GE(seen.size(), 2u);
    const auto& resumed = seen.back();
    EXPECT_TRUE(resumed.range.starts_with("bytes=")) << resumed.range;
    EXPECT_NE(resumed.range, "bytes=0-");
    // If-Range ties the range to the tag of the first response: if the file has changed, the
    // server sends it whole instead of a part that does not fit.
    EXPECT_EQ(resumed.if_range, "\"v1\"");
    EXPECT_EQ(resumed.referer, "https://site.example/watch?x=1");
    EXPECT_EQ(download.statuses, (std::vector<std::string>{"Verbindung unterbrochen. Wiederaufnahme läuft …", ""}));
    EXPECT_EQ(download.clock.slept(), 1s);
  }
}

// If-Range needs a strong validator, and W/ marks a tag that does not promise equal bytes. The cut
// at 70,000 of 200,000 bytes forces a second request, which has to carry the modification date
// instead of the tag.
TEST_F(Mp4Transfer, WeakTagFallsBackToLastModified) {
  const std::string source = mp4_bytes(200'000, 3);
  fixture.serve("cdn.example/weak.mp4", {.body = source,
                                         .etag = "W/\"weak\"",
                                         .last_modified = "Wed, 21 Oct 2015 07:28:00 GMT",
                                         .cut_once_at = 70'000});
  Download download;
  ASSERT_TRUE(download.fetch("http://cdn.example/weak.mp4"));
  EXPECT_EQ(download.media(), source);
  EXPECT_EQ(fixture.seen().back().if_range, "Wed, 21 Oct 2015 07:28:00 GMT");
}

TEST_F(Mp4Transfer, ChangedValidatorOrNoneStartsFromZero) {
  const std::string old_source = mp4_bytes(400'000, 4);
  const std::string new_source = mp4_bytes(350'000, 5);
  fixture.serve("cdn.example/changing.mp4", {.body = old_source, .etag = "\"old\"", .cut_once_at = 100'000});
  fixture.serve("cdn.example/plain.mp4", {.body = old_source, .cut_once_at = 100'000});
  std::atomic<bool> swapped{false};
  Download download;
  // The swap falls between the cut response and the next request. A wait is made of slices of at
  // most 100 ms, so the hook runs at least ten times in the first second; exchange lets only the
  // first run change the file.
  download.clock.on_sleep = [&] {
    if (!swapped.exchange(true))
      fixture.change("cdn.example/changing.mp4", [&](Served& s) { s.body = new_source, s.etag = "\"new\""; });
  };
  ASSERT_TRUE(download.fetch("http://cdn.example/changing.mp4"));
  EXPECT_EQ(download.media(), new_source);
  // The count must be 350,000: bytes kept from the dropped old file, up to 100,000, would make it
  // too high.
  EXPECT_EQ(download.ctx.written, new_source.size());
  EXPECT_EQ(fixture.seen().back().if_range, "\"old\"");  // asked to continue, got the whole new file

  Download plain;
  ASSERT_TRUE(plain.fetch("http://cdn.example/plain.mp4"));
  EXPECT_EQ(plain.media(), old_source);
  // Without ETag or Last-Modified nothing shows that a later part belongs to the same file, so the
  // repeat request carries no Range.
  EXPECT_EQ(fixture.seen().back().range, "");
}

// With no announced length the close of the connection is the only end mark, so a short body
// cannot be told from a complete one and what arrived is accepted.
TEST_F(Mp4Transfer, BodyEndingAtConnectionCloseIsTakenAsItIs) {
  const std::string source = mp4_bytes(100'000, 6);
  fixture.serve("cdn.example/close.mp4", {.body = source, .no_length = true});
  Download download;
  ASSERT_TRUE(download.fetch("http://cdn.example/close.mp4"));
  EXPECT_EQ(download.media(), source);
}

// The media type is compared as written: capitals or a blank before the semicolon are refused,
// while video/mp4;codecs=avc1 passes at the end of the test. The type application/octet-stream
// gets past that check, but then the body has to look like media, which the HTML page does not.
TEST_F(Mp4Transfer, RefusedContent) {
  const struct {
    Served served;
    const char* error;
  } cases[] = {
      {{.body = mp4_bytes(1000, 7), .content_type = "video/quicktime"}, "Quelle liefert keine unterstützte MP4-Datei."},
      {{.body = mp4_bytes(1000, 7), .content_type = "Video/MP4"}, "Quelle liefert keine unterstützte MP4-Datei."},
      {{.body = mp4_bytes(1000, 7), .content_type = "video/mp4 ;codecs=x"}, "Quelle liefert keine unterstützte MP4-Datei."},
      {{.body = "<!doctype html><html>nope</html>", .content_type = "application/octet-stream"},
       "Quelle ist keine unterstützte Mediendatei."},
      {{.body = "\0\0\0\x18" "ftypis", .content_type = "video/mp4"}, "Mediendatei unvollständig."},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = "cdn.example/refused" + std::to_string(i++);
    fixture.serve(path, c.served);
    Download download;
    const auto result = download.fetch("http://" + path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error) << path;
    // Holds for a missing file as well as an empty one, since read_file returns an empty string
    // for both.
    EXPECT_EQ(download.media(), "") << path;
  }
  fixture.serve("cdn.example/codecs.mp4", {.body = mp4_bytes(1000, 8), .content_type = "video/mp4;codecs=avc1"});
  Download download;
  EXPECT_TRUE(download.fetch("http://cdn.example/codecs.mp4"));
}

// The chain has two hops. /moved is relative and stays on cdn.example, so the Referer goes along;
// the second hop changes the host, so the Referer is dropped.
TEST_F(Mp4Transfer, RedirectsKeepHeadersOnlyWithinTheOrigin) {
  const std::string source = mp4_bytes(10'000, 9);
  fixture.serve("cdn.example/start", {.location = "/moved"});
  fixture.serve("cdn.example/moved", {.location = "http://mirror.example/file.mp4", .redirect_status = 307});
  fixture.serve("mirror.example/file.mp4", {.body = source});
  Download download;
  ASSERT_TRUE(download.fetch("http://cdn.example/start", "mp4", "https://site.example/"));
  EXPECT_EQ(download.media(), source);
  const auto seen = fixture.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].referer, "https://site.example/");
  EXPECT_EQ(seen[2].host, "mirror.example");
  EXPECT_EQ(seen[2].referer, "");
}

TEST_F(Mp4Transfer, RedirectFailures) {
  // Builds loop0 to loop5, each pointing to the next, with the file at loop6. From loop0 the sixth
  // redirect is refused after 6 requests. From loop1 five redirects plus the file also make 6
  // requests, but succeed.
  for (int i = 0; i < 6; ++i)
    fixture.serve("cdn.example/loop" + std::to_string(i), {.location = "/loop" + std::to_string(i + 1)});
  fixture.serve("cdn.example/loop6", {.body = mp4_bytes(100, 1)});
  fixture.serve("cdn.example/private", {.location = "http://10.0.0.7/secret.mp4"});
  // The target is the fixture's own port, so a connection would find a listener; the count of one
  // request shows that the refusal comes first.
  fixture.serve("cdn.example/loopback", {.location = "http://127.0.0.1:" + std::to_string(fixture.port()) + "/x"});
  fixture.serve("cdn.example/user", {.location = "http://user:pw@cdn.example/x"});
  fixture.serve("cdn.example/nowhere", {.bare_redirect = true});
  // A target with a control character gives the same error as a missing one, while the unclosed
  // bracket in the next case has an error of its own.
  fixture.serve("cdn.example/control", {.location = "/a\x01b"});
  fixture.serve("cdn.example/unparsable", {.location = "http://[::1/x"});
  const struct {
    const char* path;
    std::size_t requests;
    const char* error;
  } cases[] = {
      {"/loop0", 6, "Zu viele Medienweiterleitungen."},
      {"/loop1", 6, nullptr},  // five redirects are followed
      {"/private", 1, "Private Medienadressen sind nicht freigegeben."},
      {"/loopback", 1, "Private Medienadressen sind nicht freigegeben."},
      {"/user", 1, "Medienadresse nicht freigegeben."},
      {"/nowhere", 1, "Weiterleitung ohne Ziel."},
      {"/control", 1, "Weiterleitung ohne Ziel."},
      {"/unparsable", 1, "Ungültige Weiterleitung."},
  };
  for (const auto& c : cases) {
    const auto before = fixture.seen().size();
    Download download;
    const auto result = download.fetch(std::string("http://cdn.example") + c.path);
    if (c.error) {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error(), c.error) << c.path;
    } else {
      EXPECT_TRUE(result) << c.path << ": " << result.error();
    }
    // Refused targets are never connected to: the fixture saw only the hops before.
    EXPECT_EQ(fixture.seen().size() - before, c.requests) << c.path;
  }
}

TEST_F(Mp4Transfer, SizeLimitsWithInjectedLimits) {
  const std::string source = mp4_bytes(10'000, 10);
  fixture.serve("cdn.example/sized.mp4", {.body = source});
  {
    Download download;
    // The context shares this environment object, so a limit set after construction still applies.
    // The announced length is enough for the refusal, and nothing is written.
    download.env->limits.mp4_bytes = 9'999;  // announced size one above the limit
    const auto result = download.fetch("http://cdn.example/sized.mp4");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Download-Speichergrenze erreicht.");
    EXPECT_EQ(download.media(), "");
  }
  {
    Download download;
    download.env->limits.mp4_bytes = 10'000;
    download.env->limits.download_bytes = 10'000;  // exactly reached
    EXPECT_TRUE(download.fetch("http://cdn.example/sized.mp4"));
  }
  {
    Download download;
    // The MP4 limit keeps its default here, so the announced size passes and the refusal comes
    // while writing. A chunk that would cross the limit is refused whole, so the file may end
    // below 6,000 bytes.
    download.env->limits.download_bytes = 6'000;  // reached in the middle of the body
    const auto result = download.fetch("http://cdn.example/sized.mp4");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Download-Speichergrenze erreicht.");
    EXPECT_LE(download.media().size(), 6'000u);
  }
  {
    Download download;
    // 1000 bytes are below the default reserve of 268,435,456, so the storage check fails before
    // the source is asked, even for auto, where the answer's media type can matter.
    download.env->free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1000); };
    const auto before = fixture.seen().size();
    EXPECT_EQ(download.fetch("http://cdn.example/sized.mp4", "auto").error(), "Zu wenig freier Speicher.");
    EXPECT_EQ(fixture.seen().size(), before);  // no request sent
  }
}

TEST_F(Mp4Transfer, CancelStopsWriting) {
  const std::string source = mp4_bytes(4096 * 400, 11);
  fixture.serve("cdn.example/slow.mp4", {.body = source, .piece_pause = 5ms});
  Download download;
  std::promise<void> started;
  bool signalled = false;
  download.ctx.on_progress = [&](std::uint64_t written, std::uint64_t) {
    // Progress is reported repeatedly, but a promise can be fulfilled only once; a second
    // set_value would throw std::future_error.
    if (written >= 40'000 && !signalled) {
      signalled = true;
      started.set_value();
    }
  };
  // launch::async forces a separate thread. A deferred call would not start before get(), and the
  // wait on the next line would block forever.
  auto running = std::async(std::launch::async, [&] { return download.fetch("http://cdn.example/slow.mp4"); });
  started.get_future().wait();
  download.ctx.cancel->store(true);
  const auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Download abgebrochen.");
  const auto size = download.media().size();
  EXPECT_LT(size, source.size());
  // The fetch has already returned; a writer still at work in the background would make the file
  // grow within these 50 ms.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(download.media().size(), size);
}

TEST(Mp4Rules, ContinuationChecks) {
  const auto response = [](long status, std::vector<std::pair<std::string, std::string>> headers,
                           std::optional<std::uint64_t> length) {
    MediaResponse r;
    r.status = status;
    r.headers = std::move(headers);
    r.content_length = length;
    return r;
  };
  const std::string etag = "\"v1\"";
  // Continuing at byte 300, 300-899/900 covers 600 bytes and fits. The refused rows have a wrong
  // start, another total, another tag, no length, status 200, a last byte of 900 where 899 is the
  // last index, two blanks, or an unknown total. The last row is consistent in itself,
  // 2,147,483,648 - 300 + 1 = 2,147,483,349, but its total is one above the limit passed to the
  // check.
  const struct {
    MediaResponse response;
    // Empty when no total is known yet; the one in the header is then taken without comparison.
    // That accepted row also shows that the answer may lack a tag.
    std::optional<std::uint64_t> total;
    bool accepted;
  } cases[] = {
      {response(206, {{"content-range", "bytes 300-899/900"}, {"etag", etag}}, 600), 900, true},
      {response(206, {{"content-range", "bytes 300-899/900"}}, 600), std::nullopt, true},
      {response(206, {{"content-range", "bytes 299-899/900"}, {"etag", etag}}, 601), 900, false},
      {response(206, {{"content-range", "bytes 300-899/901"}, {"etag", etag}}, 600), 900, false},
      {response(206, {{"content-range", "bytes 300-899/900"}, {"etag", "\"v2\""}}, 600), 900, false},
      {response(206, {{"content-range", "bytes 300-899/900"}, {"etag", etag}}, std::nullopt), 900, false},
      {response(200, {{"content-range", "bytes 300-899/900"}, {"etag", etag}}, 600), 900, false},
      {response(206, {{"content-range", "bytes 300-900/900"}, {"etag", etag}}, 601), 900, false},
      {response(206, {{"content-range", "bytes  300-899/900"}}, 600), 900, false},
      {response(206, {{"content-range", "bytes 300-899/*"}}, 600), 900, false},
      {response(206, {{"content-range", "bytes 300-2147483648/2147483649"}}, 2147483349), std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto result = check_continuation(c.response, 300, c.total, etag, 2'147'483'648ULL);
    EXPECT_EQ(result.has_value(), c.accepted) << *c.response.header("content-range");
  }
  // The number is above the 64-bit maximum, so the parser has to refuse it and not wrap to a
  // smaller value.
  EXPECT_FALSE(parse_content_range("bytes 1-2/99999999999999999999"));
  EXPECT_TRUE(parse_content_range("bytes 0-0/1"));
}

// With auto, a path ending in .m3u8 wins even against video/mp4, whatever its case or query;
// otherwise the media type decides. The kind hls forces the choice, and other is not HLS even when
// path and type both point to it.
TEST(FormatChoice, KindPathAndMediaType) {
  const struct {
    const char* kind;
    const char* address;
    const char* type;
    bool hls;
  } cases[] = {
      {"auto", "https://cdn.example/a/INDEX.M3U8?x=1", "video/mp4", true},
      {"auto", "https://cdn.example/a/index.m3u8x", "", false},
      {"auto", "https://cdn.example/a", "application/x-mpegurl", true},
      {"auto", "https://cdn.example/a", "audio/mpegurl", true},
      {"auto", "https://cdn.example/a", "video/mp4", false},
      {"auto", "https://cdn.example/a", "", false},
      {"hls", "https://cdn.example/a.mp4", "video/mp4", true},
      {"other", "https://cdn.example/a.m3u8", "application/x-mpegurl", false},
  };
  for (const auto& c : cases) EXPECT_EQ(source_is_hls(c.kind, url(c.address), c.type), c.hls) << c.address;
}

}  // namespace
}  // namespace tovel::downloads

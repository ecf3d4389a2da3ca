// The loopback media server from outside: curl and raw sockets against a planted folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "downloads/hls_library.hpp"
#include "downloads/offline_http.hpp"
#include "downloads/offline_server.hpp"
#include "app/unique_fd.hpp"
#include "temp_home.hpp"

namespace tovel::downloads {
namespace {

using namespace std::chrono_literals;

// The code stays -1 when the command could not be started or was ended by a signal, which no exit
// code of a finished command equals.
struct Run {
  int code = -1;
  std::string out;
};

// Runs the command through the shell and collects its standard output; standard error is not
// captured.
Run run(const std::string& command) {
  Run result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  // The count is passed on to append, so zero bytes in a body are kept and do not cut the answer
  // short.
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
  int status = ::pclose(pipe);
  // pclose returns a wait status. The exit code can be taken from it only if the command ended by
  // itself.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// curl's view of one request: status line, head and body as received.
Run curl(const std::string& url, const std::string& options = "") {
  // -i puts the head into the output and -s keeps the progress display away. The shell sees the
  // address in single quotes, so a question mark stays as it is; options go in unquoted and have
  // to bring their own quotes.
  return run("curl -s -i --max-time 10 " + options + " '" + url + "'");
}

// Cuts the page name and keeps the slash before it, so a file name can be appended directly: a
// page at /k/player.html gives /k/.
std::string base_of(const std::string& page_url) { return page_url.substr(0, page_url.size() - std::string("player.html").size()); }

UniqueFd connect_to(const std::string& url) {
  auto colon = url.find(':', 7);
  int port = std::stoi(url.substr(colon + 1));
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connection gives back an empty descriptor, which callers test as false.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
  return fd;
}

// Sends `request` as it stands and reads the answer until the server closes.
std::string send_raw(const std::string& url, const std::string& request) {
  auto fd = connect_to(url);
  // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE could end
  // the whole test process. A partly sent request counts as no connection.
  if (!fd || ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return "no connection";
  std::string answer;
  char got[4096];
  // The loop ends on 0, the server's close, and also on an error. It relies on the server closing
  // after each answer, as no length is read from the head.
  ssize_t n;
  while ((n = ::recv(fd.get(), got, sizeof got, 0)) > 0) answer.append(got, static_cast<std::size_t>(n));
  return answer;
}

// Polls, because the server's counts and threads change outside the test's own thread. The
// condition is tried at least once, and a slow one can run past the limit, which is looked at
// between calls.
template <class Pred>
bool wait_for(Pred done, std::chrono::milliseconds limit = 3000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class OfflineServerTest : public tovel::testing::TempHome {
 protected:
  // The ten digits make each byte equal to its offset, so a served range can be read off directly.
  // The other two files exist in order to be refused.
  void SetUp() override {
    TempHome::SetUp();
    folder_ = base_ / "download";
    write_file(folder_ / "media.mp4", "0123456789");
    write_file(folder_ / "metadata.json", "{}");
    write_file(folder_ / "notes.txt", "x");
  }
  std::filesystem::path folder_;
};

// All rows are read against a size of 10, with an inclusive end. "bytes=-5" means the last five
// bytes, 5 to 9; "bytes=-20" is cut to the whole file and "bytes=5-100" to its last byte. asked
// tells a range that was given from the default without one. Refused rows leave the numbers out,
// and they are not compared.
TEST(OfflineHttp, RangeTable) {
  struct Case {
    std::optional<std::string> value;
    bool ok;
    std::uint64_t start, end;
    bool asked;
  } cases[] = {
      {std::nullopt, true, 0, 9, false}, {"bytes=0-0", true, 0, 0, true}, {"bytes=-5", true, 5, 9, true},
      {"bytes=-20", true, 0, 9, true},   {"bytes=5-100", true, 5, 9, true}, {"bytes=0-", true, 0, 9, true},
      {"bytes=+1-+2", true, 1, 2, true}, {"bytes=10-", false},              {"bytes=-0", false},
      {"bytes=0-1,3-4", false},          {"Bytes=0-1", false},              {"bytes=3-2", false},
      {"bytes=", false},                 {"bytes=-", false},                {"bytes=1-2-3", false},
      {"bytes=99999999999999999999-", false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> value;
    if (c.value) value = *c.value;
    auto range = parse_range(value, 10);
    ASSERT_EQ(range.has_value(), c.ok) << c.value.value_or("none");
    if (c.ok) {
      EXPECT_EQ(range->start, c.start) << *c.value;
      EXPECT_EQ(range->end, c.end) << *c.value;
      EXPECT_EQ(range->asked, c.asked);
    }
  }
  // An empty file has no last byte to name, so it fails even when no range is asked for.
  EXPECT_EQ(parse_range(std::nullopt, 0).error(), "Leere Datei.");
}

// The first and last number are the same in both modes; the middle part is what differs. Type
// lookup is case-sensitive, so a.MP4 gets the general binary type.
TEST(OfflineHttp, PageAndTypes) {
  EXPECT_EQ(offline_player_page(OfflineMode::mp4).size(), 443u + 98u + 14u);
  EXPECT_EQ(offline_player_page(OfflineMode::hls).size(), 443u + 289u + 14u);
  EXPECT_EQ(content_type_for("index-part-1.bin"), "application/octet-stream");
  EXPECT_EQ(content_type_for("index.m3u8"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(content_type_for("a.MP4"), "application/octet-stream");
  EXPECT_TRUE(hls_library().starts_with("!function"));
  EXPECT_TRUE(hls_library().find("sourceMappingURL=hls.min.js.map") != std::string_view::npos);
}

TEST_F(OfflineServerTest, RangesOverHttp) {
  auto server = start_offline_server(folder_);
  ASSERT_TRUE(server) << server.error();
  std::string base = base_of(server->url());
  struct Case {
    std::string range;
    std::string status;
    std::string content_range;
    std::string body;
  } cases[] = {
      {"bytes=0-0", "206 Partial Content", "Content-Range: bytes 0-0/10", "0"},
      {"bytes=-5", "206 Partial Content", "Content-Range: bytes 5-9/10", "56789"},
      {"bytes=-20", "206 Partial Content", "Content-Range: bytes 0-9/10", "0123456789"},
      {"bytes=5-100", "206 Partial Content", "Content-Range: bytes 5-9/10", "56789"},
      {"bytes=0-", "206 Partial Content", "Content-Range: bytes 0-9/10", "0123456789"},
      {"bytes=10-", "416 Range Not Satisfiable", "Content-Range: bytes */10", ""},
      {"bytes=0-1,3-4", "416 Range Not Satisfiable", "Content-Range: bytes */10", ""},
      {"bytes=3-2", "416 Range Not Satisfiable", "Content-Range: bytes */10", ""},
      {"bytes=x", "416 Range Not Satisfiable", "Content-Range: bytes */10", ""},
  };
  for (const auto& c : cases) {
    auto answer = curl(base + "media.mp4", "-H 'Range: " + c.range + "'");
    EXPECT_TRUE(answer.out.starts_with("HTTP/1.1 " + c.status + "\r\n")) << c.range << "\n" << answer.out;
    EXPECT_NE(answer.out.find(c.content_range + "\r\n"), std::string::npos) << c.range;
    auto body_at = answer.out.find("\r\n\r\n");
    EXPECT_EQ(answer.out.substr(body_at + 4), c.body) << c.range;
  }

  auto full = curl(base + "media.mp4");
  // Compares the answer as a whole, so a new, missing or reordered header fails here.
  EXPECT_EQ(full.out,
            "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 10\r\nAccept-Ranges: bytes\r\n"
            "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n0123456789");
  // -I sends HEAD. The answer must be the GET answer without its ten body bytes, with
  // Content-Length still 10.
  auto head = curl(base + "media.mp4", "-I");
  EXPECT_EQ(head.out, full.out.substr(0, full.out.size() - 10));

  // The header name in capitals counts; a space before the colon does not.
  EXPECT_TRUE(curl(base + "media.mp4", "-H 'RANGE: bytes=1-1'").out.starts_with("HTTP/1.1 206"));
  EXPECT_TRUE(curl(base + "media.mp4", "-H 'Range : bytes=1-1'").out.starts_with("HTTP/1.1 200"));
  // Two Range headers are refused even when they agree. Unlike the 416 answers in the table, this
  // one carries no Content-Range.
  auto two = curl(base + "media.mp4", "-H 'Range: bytes=0-1' -H 'range: bytes=0-1'");
  EXPECT_EQ(two.out, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

  auto library = curl(base + "hls.js");
  EXPECT_NE(library.out.find("Content-Length: " + std::to_string(hls_library().size()) + "\r\n"), std::string::npos);
  EXPECT_NE(library.out.find("Content-Type: application/javascript\r\n"), std::string::npos);
  auto page = curl(server->url());
  EXPECT_TRUE(page.out.ends_with(offline_player_page(OfflineMode::mp4)));
  EXPECT_NE(page.out.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
}

TEST_F(OfflineServerTest, RefusedRequests) {
  auto server = start_offline_server(folder_);
  ASSERT_TRUE(server);
  std::string base = base_of(server->url());
  // The first slash after the scheme ends the host and port, which leaves the root without the
  // server's own path.
  std::string port_root = server->url().substr(0, server->url().find('/', 7));
  const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // The folder itself, files that exist but are not offered, a query, an escaped letter and a
  // foreign first path part all get the same answer. It does not tell whether a file exists. %6d
  // stands for m and is not decoded.
  for (std::string url : {base, base + "metadata.json", base + "notes.txt", base + "media.mp4?x=1",
                          base + "hls.min.js.map", base + "%6dedia.mp4",
                          port_root + "/" + std::string(64, '0') + "/media.mp4"})
    EXPECT_EQ(curl(url).out, not_found) << url;
  // Without --path-as-is curl would resolve the two dots itself, and the server would not see
  // them.
  EXPECT_EQ(curl(base + "../metadata.json", "--path-as-is").out, not_found);
  const std::string not_allowed =
      "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\nAllow: GET, HEAD\r\n\r\n";
  // Methods are case-sensitive, so a lower-case get is refused like POST.
  EXPECT_EQ(curl(base + "media.mp4", "-X get").out, not_allowed);
  EXPECT_EQ(curl(base + "media.mp4", "-X POST").out, not_allowed);
  auto big = curl(base + "media.mp4", "-H 'X-Big: " + std::string(17000, 'a') + "'");
  EXPECT_EQ(big.out, "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

  // Raw heads at the size bound, and bytes that are not UTF-8.
  const std::string path = base.substr(base.find('/', 7)) + "media.mp4";
  // Builds a head of exactly size bytes: the filler takes what the first lines leave, less 4 for
  // the closing line ends. size must be larger than these fixed parts, or the subtraction wraps.
  const auto head_of = [&](std::size_t size) {
    std::string head = "GET " + path + " HTTP/1.1\r\nX: ";
    head += std::string(size - head.size() - 4, 'a') + "\r\n\r\n";
    return head;
  };
  // The limit itself is already too much: 16383 bytes pass and 16384 do not.
  EXPECT_TRUE(send_raw(base, head_of(16383)).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(send_raw(base, head_of(16384)).starts_with("HTTP/1.1 431 "));
  // A head that is not UTF-8 gets no error status at all; the connection is just closed.
  EXPECT_EQ(send_raw(base, "GET " + path + " HTTP/1.1\r\nX: \xff\r\n\r\n"), "");
  // White space around the parts of the request line, and a Range value with spaces around it.
  EXPECT_TRUE(send_raw(base, "GET  " + path + "  HTTP/1.1\r\nRange:  bytes=1-2 \r\n\r\n")
                  .starts_with("HTTP/1.1 206 Partial Content\r\n"));
}

TEST_F(OfflineServerTest, SilentClientAndConnectionLimit) {
  OfflineServerLimits limits;
  limits.receive_timeout = 300ms;
  auto server = start_offline_server(folder_, limits);
  ASSERT_TRUE(server);

  // A client that sends nothing is closed without an answer once the receive limit passes.
  auto silent = connect_to(server->url());
  ASSERT_TRUE(silent);
  auto started = std::chrono::steady_clock::now();
  char byte;
  // Blocks until the server closes; 0 is an orderly close with nothing sent before it.
  EXPECT_EQ(::recv(silent.get(), &byte, 1, 0), 0);
  // A little below the 300 ms limit, to allow for the time between connecting and starting the
  // clock.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);

  // A client that trickles its head is closed without an answer once the head deadline passes.
  OfflineServerLimits hurried;
  // Limits the head as a whole. Bytes that keep arriving every 40 ms would never trip a limit on
  // silence of 300 ms.
  hurried.head_deadline = 300ms;
  auto strict = start_offline_server(folder_, hurried);
  ASSERT_TRUE(strict);
  auto slow = connect_to(strict->url());
  ASSERT_TRUE(slow);
  std::string answer;
  auto trickle_start = std::chrono::steady_clock::now();
  // These 26 bytes take about one second, well past the deadline, and the blank line that would
  // end the head never comes.
  for (char c : std::string("GET /x HTTP/1.1\r\nHost: a\r\n")) {
    // Once the server has closed, sending fails, and that ends the loop early.
    if (::send(slow.get(), &c, 1, MSG_NOSIGNAL) != 1) break;
    std::this_thread::sleep_for(40ms);
  }
  char got[64];
  ssize_t n;
  while ((n = ::recv(slow.get(), got, sizeof got, 0)) > 0) answer.append(got, static_cast<std::size_t>(n));
  EXPECT_EQ(answer, "");
  EXPECT_LT(std::chrono::steady_clock::now() - trickle_start, 2500ms);

  // Eight silent connections fill the server; the ninth is closed without an answer.
  OfflineServerLimits patient;
  auto busy = start_offline_server(folder_, patient);
  ASSERT_TRUE(busy);
  std::vector<UniqueFd> held;
  for (int i = 0; i < 8; ++i) held.push_back(connect_to(busy->url()));
  // A connect can succeed before the server has accepted the connection, so the test waits until
  // all eight are counted.
  ASSERT_TRUE(wait_for([&] { return busy->connections() == 8; }));
  auto ninth = curl(busy->url());
  EXPECT_EQ(ninth.out, "");
  // curl reports 52 for an empty reply and 56 for a failed receive. Which one appears depends on
  // when the close reaches it.
  EXPECT_TRUE(ninth.code == 52 || ninth.code == 56) << ninth.code;
  EXPECT_EQ(busy->connections(), 8);
  // Closing the eight sockets must free their places, or the next request would be turned away as
  // well.
  held.clear();
  EXPECT_TRUE(wait_for([&] { return busy->connections() == 0; }));
  EXPECT_TRUE(curl(busy->url()).out.starts_with("HTTP/1.1 200 OK"));

  // A stopped server's address stops answering.
  std::string old = busy->url();
  busy->stop();
  // 7 is curl's code for a connection that could not be made. It may take a moment after stop(),
  // hence the wait.
  EXPECT_TRUE(wait_for([&] { return curl(old).code == 7; }));
}

// The threads of this process, as the system lists them.
std::size_t thread_count() {
  std::size_t count = 0;
  // Linux keeps one entry here for each thread of the process.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST_F(OfflineServerTest, StoppedServerEndsItsThreads) {
  // Idle threads wait in accept and end when the server stops; one reading a
  // head ends at its next look at the stop, after the receive limit.
  OfflineServerLimits limits;
  limits.receive_timeout = 300ms;
  std::size_t before = thread_count();
  auto server = start_offline_server(folder_, limits);
  ASSERT_TRUE(server);
  EXPECT_GT(thread_count(), before);
  auto silent = connect_to(server->url());
  // Makes sure that a server thread has taken the connection before the stop; otherwise only idle
  // threads would be tested.
  ASSERT_TRUE(wait_for([&] { return server->connections() == 1; }));
  server->stop();
  char byte;
  EXPECT_EQ(::recv(silent.get(), &byte, 1, 0), 0);  // closed without an answer
  // At most the earlier count, not exactly that count, since an unrelated thread may have ended in
  // the meantime.
  EXPECT_TRUE(wait_for([&] { return thread_count() <= before; }));
  EXPECT_EQ(server->connections(), 0);
}

TEST_F(OfflineServerTest, ServedNamesAndModes) {
  std::filesystem::path hls = base_ / "hls";
  // All of these are plain files, so a refusal below is due to the name: six digits in a part
  // number, or capitals in the ending.
  for (std::string name : {"index.m3u8", "index-video.m3u8", "index-audio-part-00001.bin", "index-part-12345.bin",
                           "index-part-123456.bin", "media.mp4", "index.M3U8"})
    write_file(hls / name, "#EXTM3U\n");
  std::filesystem::create_directories(hls / "index-part-7.bin");  // a folder is never served
  // The link points at a file that is itself served, and is still refused.
  std::filesystem::create_symlink(hls / "index.m3u8", hls / "index-part-9.bin");
  auto server = start_offline_server(hls);
  ASSERT_TRUE(server);
  std::string base = base_of(server->url());
  struct Case {
    std::string name;
    bool served;
  } cases[] = {{"index.m3u8", true},           {"index-video.m3u8", true},    {"index-audio-part-00001.bin", true},
               {"index-part-12345.bin", true}, {"index-part-123456.bin", false}, {"media.mp4", true},
               {"index.M3U8", false},          {"index-part-7.bin", false},   {"index-part-9.bin", false}};
  for (const auto& c : cases)
    EXPECT_EQ(curl(base + c.name).out.starts_with("HTTP/1.1 200 OK"), c.served) << c.name;
  // This folder holds both a playlist and media.mp4, and the playlist decides which page is
  // served.
  EXPECT_TRUE(curl(server->url()).out.ends_with(offline_player_page(OfflineMode::hls)));

  std::filesystem::path empty = base_ / "empty";
  std::filesystem::create_directories(empty);
  // Without a media file the start itself fails, so no server runs that would have nothing to
  // play.
  EXPECT_EQ(start_offline_server(empty).error(), "Offline-Mediendatei fehlt.");
}

}  // namespace
}  // namespace tovel::downloads

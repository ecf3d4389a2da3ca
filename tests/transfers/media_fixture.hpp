#pragma once
// A loopback media source for the transfer tests: files with validators and
// byte ranges, answers that fail n times, bodies cut at a byte, redirects and
// slow bodies. Every request is logged. Reached under outside host names
// through the network fixture seam.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_server.hpp"
#include "support/net_seam.hpp"

namespace tovel::downloads::testing {

struct Served {
  std::string body;
  std::string content_type = "video/mp4";
  std::string etag;           // sent as ETag when not empty
  std::string last_modified;  // sent as Last-Modified when not empty
  int fail_times = 0;         // answered with fail_status this many times first
  int fail_status = 503;
  std::optional<std::size_t> cut_once_at;  // the next full answer stops after this many body bytes
  bool chunked = false;
  bool no_length = false;  // neither length nor chunking: the body ends at connection close
  std::string location;    // answered as a redirect to this
  int redirect_status = 302;
  bool bare_redirect = false;  // a 302 without Location
  std::chrono::milliseconds piece_pause{0};  // body sent in 4 KiB pieces with this pause
};

struct SeenRequest {
  std::string host;
  std::string path;
  std::string range;
  std::string if_range;
  std::string referer;
  std::string user_agent;
};

class MediaFixture {
 public:
  MediaFixture()
      : server_([this](const tovel::testing::FixtureRequest& request, tovel::testing::FixtureConnection& out) {
          answer(request, out);
        }) {}

  std::uint16_t port() const { return static_cast<std::uint16_t>(server_.port()); }

  // Routes host:80 to this fixture for as long as the fixture lives.
  void route(const std::string& host) { routes_.emplace_back(std::make_unique<tovel::testing::FixtureRoute>(host, 80, port())); }

  void serve(const std::string& host_path, Served served) {
    std::lock_guard lock(mutex_);
    files_[host_path] = std::move(served);
  }
  // Serves every file under `root` as `prefix` + its relative path, typed by its ending.
  void serve_folder(const std::filesystem::path& root, const std::string& prefix) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      const auto extension = entry.path().extension();
      const std::string type = extension == ".m3u8" ? "application/vnd.apple.mpegurl"
                               : extension == ".ts" ? "video/mp2t"
                                                    : "video/mp4";
      serve(prefix + std::filesystem::relative(entry.path(), root).generic_string(),
            {.body = bytes.str(), .content_type = type});
    }
  }
  template <class Change>
  void change(const std::string& host_path, Change&& how) {
    std::lock_guard lock(mutex_);
    how(files_[host_path]);
  }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void answer(const tovel::testing::FixtureRequest& request, tovel::testing::FixtureConnection& out) {
    SeenRequest seen{request.header("host"), request.target, request.header("range"), request.header("if-range"),
                     request.header("referer"), request.header("user-agent")};
    const std::string host = seen.host.substr(0, seen.host.find(':'));
    Served served;
    std::optional<std::size_t> cut;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(seen);
      auto found = files_.find(host + request.target);
      if (found == files_.end()) {
        out.write(tovel::testing::FixtureServer::response(404, "missing"));
        return;
      }
      if (found->second.fail_times > 0) {
        --found->second.fail_times;
        out.write(tovel::testing::FixtureServer::response(found->second.fail_status, "later"));
        return;
      }
      served = found->second;
      cut = std::exchange(found->second.cut_once_at, std::nullopt);
    }
    if (served.bare_redirect) {
      out.write(tovel::testing::FixtureServer::response(302, ""));
      return;
    }
    if (!served.location.empty()) {
      out.write(tovel::testing::FixtureServer::response(served.redirect_status, "", {{"Location", served.location}}));
      return;
    }
    std::string head;
    std::size_t from = 0;
    const bool validator_holds = seen.if_range.empty() || seen.if_range == served.etag ||
                                 seen.if_range == served.last_modified;
    if (seen.range.starts_with("bytes=") && validator_holds) {
      from = std::stoull(seen.range.substr(6));
      head = "HTTP/1.1 206 Partial\r\nContent-Range: bytes " + std::to_string(from) + "-" +
             std::to_string(served.body.size() - 1) + "/" + std::to_string(served.body.size()) + "\r\n";
    } else {
      head = "HTTP/1.1 200 OK\r\n";
    }
    const std::string body = served.body.substr(from);
    if (from > 0) served.chunked = false;  // ranges are answered with their length
    head += "Content-Type: " + served.content_type + "\r\n";
    if (!served.etag.empty()) head += "ETag: " + served.etag + "\r\n";
    if (!served.last_modified.empty()) head += "Last-Modified: " + served.last_modified + "\r\n";
    if (served.chunked) head += "Transfer-Encoding: chunked\r\n";
    else if (!served.no_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!out.write(head)) return;
    const std::size_t limit = cut ? std::min(*cut, body.size()) : body.size();
    constexpr std::size_t kPiece = 4096;
    for (std::size_t at = 0; at < limit; at += kPiece) {
      const std::string piece = body.substr(at, std::min(kPiece, limit - at));
      const std::string framed = served.chunked ? to_hex(piece.size()) + "\r\n" + piece + "\r\n" : piece;
      if (!out.write(framed)) return;
      if (served.piece_pause.count()) std::this_thread::sleep_for(served.piece_pause);
    }
    if (served.chunked && !cut) out.write("0\r\n\r\n");
  }

  static std::string to_hex(std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    do out.insert(out.begin(), kDigits[n % 16]);
    while (n /= 16);
    return out;
  }

  std::mutex mutex_;
  std::map<std::string, Served> files_;  // host + path
  std::vector<SeenRequest> seen_;
  tovel::testing::FixtureServer server_;
  std::vector<std::unique_ptr<tovel::testing::FixtureRoute>> routes_;
};

}  // namespace tovel::downloads::testing

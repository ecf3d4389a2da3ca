/*
 * Serves one download folder to a player on the same machine. start_offline_server picks the
 * player mode, lists the names that may be served, binds the listener and starts detached threads,
 * each running serve_offline_connections. A thread takes a connection, counts it against the limit
 * and lets handle_offline_request read one request head, check it and send one answer, after which
 * the connection closes. The shared state must be complete before the first thread starts, because
 * the threads read it without a lock. Stopping sets a flag and shuts the listener down; the
 * threads then end by themselves.
 */
#include "downloads/offline_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <thread>

#include <re2/re2.h>

#include "downloads/folders.hpp"
#include "downloads/hls_library.hpp"
#include "downloads/offline_http.hpp"
#include "app/unique_fd.hpp"
#include "net/text.hpp"

namespace tovel::downloads {

namespace fs = std::filesystem;

// What the serving threads share; fixed after start but for the two atomics.
// The listener closes with the last thread that holds it.
struct OfflineServerShared {
  fs::path folder;
  std::string url;
  std::string token;
  // The names found at start plus the two pages kept in memory. A file that appears in the folder
  // later is not served.
  std::set<std::string> allowed;
  std::string page;
  OfflineServerLimits limits;
  UniqueFd listener;
  std::atomic<bool> stop{false};
  std::atomic<int> connections{0};
};

namespace {

using Shared = std::shared_ptr<OfflineServerShared>;

constexpr std::size_t kHeadLimit = 16383;
constexpr std::size_t kReceiveBlock = 1024;
constexpr std::size_t kBodyBlock = 65536;
constexpr int kMaxListedEntries = 10016;

// lstat does not follow links, so a symbolic link to a regular file does not count as one.
bool is_regular_entry(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// send may take just part of the bytes, so the rest is offered again. A send timeout shows up as
// an error and ends the call with false.
bool send_all(int fd, std::string_view bytes, int flags = 0) {
  while (!bytes.empty()) {
    ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// 1500 ms becomes 1 s and 500000 µs. For the socket options used here, a result of zero means
// waiting without a limit.
timeval to_timeval(std::chrono::milliseconds limit) {
  timeval out{};
  out.tv_sec = static_cast<time_t>(limit.count() / 1000);
  out.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return out;
}

// Sends the file's bytes start..end in 64 KiB blocks, stopping when the server stops.
void send_file_body(int socket, int file, std::uint64_t start, std::uint64_t end, const OfflineServerShared& server) {
  // sendfile moves this offset forward itself, so after a partial block the next call continues at
  // the right byte.
  off_t offset = static_cast<off_t>(start);
  std::uint64_t remaining = end - start + 1;
  while (remaining > 0 && !server.stop.load()) {
    std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kBodyBlock));
    ssize_t sent = ::sendfile(socket, file, &offset, block);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // an error, or the file ended early
    remaining -= static_cast<std::uint64_t>(sent);
  }
}

// Answers one request and returns; the caller closes the connection. Bad input is refused in
// order: size and time of the head, its encoding, method, token, name, and last the range. Some
// failures end the connection without an answer.
void handle_offline_request(int fd, const OfflineServerShared& server) {
  timeval receive = to_timeval(server.limits.receive_timeout);
  timeval send = to_timeval(server.limits.send_timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);

  auto started = std::chrono::steady_clock::now();
  std::string head;
  char block[kReceiveBlock];
  for (;;) {
    if (head.size() > kHeadLimit) {
      send_all(fd, empty_response("431 Request Header Fields Too Large"));
      return;
    }
    // receive_timeout bounds a single wait, while this bounds the whole head, so a peer sending
    // one byte at a time cannot hold the thread for long. With the defaults the last wait can
    // begin just before 5 s and end at about 8 s.
    if (std::chrono::steady_clock::now() - started > server.limits.head_deadline || server.stop.load()) return;
    ssize_t got = ::recv(fd, block, sizeof block, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    // The blank line may be split between two blocks, so the search starts up to three bytes back:
    // with 100 bytes already held, it begins at 97.
    std::size_t searched_from = head.size() >= 3 ? head.size() - 3 : 0;
    head.append(block, static_cast<std::size_t>(got));
    if (head.find("\r\n\r\n", searched_from) != std::string::npos) break;
  }
  // Needed besides the check in the loop: the block that crosses the limit may also contain the
  // blank line and leave the loop before the size is looked at again.
  if (head.size() > kHeadLimit) {
    send_all(fd, empty_response("431 Request Header Fields Too Large"));
    return;
  }
  if (!net::valid_utf8(head)) return;

  RequestHead request = parse_request_head(head);
  if (request.method != "GET" && request.method != "HEAD") {
    send_all(fd, empty_response("405 Method Not Allowed", "Allow: GET, HEAD"));
    return;
  }
  // A wrong token gets the same 404 as an unknown name, so the answer does not tell the two apart.
  std::string prefix = "/" + server.token + "/";
  std::string_view target = request.target;
  if (!target.starts_with(prefix)) {
    send_all(fd, empty_response("404 Not Found"));
    return;
  }
  std::string name(target.substr(prefix.size()));
  if (!is_safe_file_name(name) || !server.allowed.contains(name)) {
    send_all(fd, empty_response("404 Not Found"));
    return;
  }
  if (request.repeated_range) {
    send_all(fd, empty_response("416 Range Not Satisfiable"));
    return;
  }

  std::string_view text;
  // Stays empty for the two pages sent from memory; the choice of how to send the body at the end
  // depends on that.
  UniqueFd file;
  std::uint64_t total = 0;
  if (name == "hls.js") {
    text = hls_library();
    total = text.size();
  } else if (name == "player.html") {
    text = server.page;
    total = text.size();
  } else {
    fs::path path = server.folder / name;
    if (is_link(path)) {
      send_all(fd, empty_response("404 Not Found"));
      return;
    }
    // O_NOFOLLOW covers the time between the link check and the open: if the name turns into a
    // link in between, the open fails.
    file.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
      send_all(fd, empty_response("404 Not Found"));
      return;
    }
    struct stat info {};
    // Asks the opened descriptor and not the path, so the size belongs to the file that will be
    // sent.
    if (::fstat(file.get(), &info) != 0 || S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) return;
    total = static_cast<std::uint64_t>(info.st_size);
  }

  std::optional<std::string_view> range_value;
  // A view into request.range, so request has to outlive it.
  if (request.range) range_value = *request.range;
  auto range = parse_range(range_value, total);
  if (!range) {
    send_all(fd, empty_response("416 Range Not Satisfiable", "Content-Range: bytes */" + std::to_string(total)));
    return;
  }
  // A head with a body after it waits for the body's first bytes, so both
  // leave in one segment.
  bool head_only = request.method == "HEAD";
  if (!send_all(fd, content_head(content_type_for(name), *range, total), head_only ? 0 : MSG_MORE)) return;
  if (head_only) return;
  if (file)
    send_file_body(fd, file.get(), range->start, range->end, server);
  else
    send_all(fd, text.substr(range->start, range->end - range->start + 1));
}

bool is_loopback_peer(const sockaddr_in& peer) { return (ntohl(peer.sin_addr.s_addr) >> 24) == 127; }

// One of the server's threads: takes a connection from the listener and serves
// it itself, then waits for the next. Serving where it was accepted spares
// every request a thread start and a hand-over to another thread; the server
// keeps one thread more than it serves connections at once, so a connection
// over the limit is always taken and closed at once. A blocking accept sleeps
// until a connection comes; stop() shuts the listener down, which ends it.
void serve_offline_connections(Shared server) {
  // A peer that went away must not end the process through SIGPIPE.
  sigset_t pipe;
  // send_all can suppress the signal with MSG_NOSIGNAL, but sendfile has no such flag, so it is
  // blocked for the whole thread.
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!server->stop.load()) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    UniqueFd connection(::accept4(server->listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (!connection) {
      // These two concern a single accept and leave the listener usable.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // also the shut-down listener of a stopped server
    }
    if (peer.sin_family != AF_INET || !is_loopback_peer(peer)) continue;
    // fetch_add returns the count before the addition: with a limit of 8, the ninth connection
    // sees 8 and is closed. Counting first and undoing it afterwards keeps two threads from both
    // taking the last place.
    if (server->connections.fetch_add(1) >= server->limits.max_connections) {
      server->connections.fetch_sub(1);
      continue;
    }
    handle_offline_request(connection.get(), *server);
    // Closes the socket before the count goes down, so connections() does not leave out one that
    // is still open.
    connection.reset();
    server->connections.fetch_sub(1);
  }
}

// The listener is shut down but not closed here. Closing it would free its number for reuse while
// other threads may still pass it to accept. Calling this again does no harm.
void stop_server(OfflineServerShared& server) {
  server.stop.store(true);
  // Wakes every thread waiting in accept; new connections are refused from now on.
  ::shutdown(server.listener.get(), SHUT_RDWR);
}

}  // namespace

OfflineServer::OfflineServer(std::shared_ptr<OfflineServerShared> shared) : shared_(std::move(shared)) {}

// The old server has to be stopped explicitly: its threads share ownership of the state, so merely
// replacing the pointer would leave them running.
OfflineServer& OfflineServer::operator=(OfflineServer&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

OfflineServer::~OfflineServer() { stop(); }

void OfflineServer::stop() {
  // A handle that was moved from holds nothing, and stopping it does nothing. The accessors below
  // have no such check and need a handle that still owns a server.
  if (shared_) stop_server(*shared_);
}

const fs::path& OfflineServer::folder() const { return shared_->folder; }
const std::string& OfflineServer::url() const { return shared_->url; }
int OfflineServer::connections() const { return shared_->connections.load(); }

Result<OfflineServer> start_offline_server(const fs::path& folder, OfflineServerLimits limits) {
  // The playlist is looked for first, so a folder holding both files is played as HLS.
  OfflineMode mode;
  if (is_regular_entry(folder / "index.m3u8"))
    mode = OfflineMode::hls;
  else if (is_regular_entry(folder / "media.mp4"))
    mode = OfflineMode::mp4;
  else
    return fail("Offline-Mediendatei fehlt.");

  auto server = std::make_shared<OfflineServerShared>();
  server->folder = folder;
  server->limits = limits;
  server->allowed = {"player.html", "hls.js"};
  {
    // Matches names such as "index.m3u8", "index-video.m3u8" and "index-audio-part-12.bin". Other
    // files in the folder stay out of the allowed names and are answered with 404.
    static const RE2 kServedName("^index(?:-video|-audio){0,3}(?:\\.m3u8|-part-[0-9]{1,5}\\.bin)$");
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return fail("Download fehlt.");
    for (int seen = 0; seen < kMaxListedEntries; ++seen) {
      // readdir returns null both at the end and on an error; clearing errno first is what tells
      // them apart.
      errno = 0;
      dirent* entry = ::readdir(listing.get());
      if (!entry) {
        if (errno != 0) continue;  // an unreadable entry counts and is skipped
        break;
      }
      std::string name = entry->d_name;
      if (name == "." || name == "..") {
        // Takes back the loop's count, so the two standard entries do not use up the limit.
        --seen;
        continue;
      }
      if (!is_regular_entry(folder / name)) continue;
      if (name == "media.mp4" || RE2::FullMatch(name, kServedName)) server->allowed.insert(name);
    }
  }

  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname then writes the chosen port into address
  // for the URL.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 64) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail("Offline-Player nicht verfügbar.");

  auto token = random_hex(32);
  if (!token) return fail(token.error());
  server->token = *token;
  server->url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/" + server->token + "/player.html";
  server->page = offline_player_page(mode);
  // The last field to be set before the threads start.
  server->listener = std::move(listener);
  try {
    // Each thread gets its own shared pointer, which keeps the state alive after the handle is
    // gone. The "<=" starts one more thread than the limit, 9 for 8.
    for (int i = 0; i <= limits.max_connections; ++i) std::thread(serve_offline_connections, server).detach();
  } catch (const std::system_error&) {
    stop_server(*server);  // the threads already started end
    return fail("Offline-Player nicht verfügbar.");
  }
  return OfflineServer(std::move(server));
}

}  // namespace tovel::downloads

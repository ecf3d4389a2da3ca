/*
 * Accepts loopback connections and hands each to a thread of its own, which reads the request
 * head, counts the request and lets the test's handler write the answer. LoopbackListener owns the
 * sockets and threads and knows nothing of HTTP; FixtureServer adds the parsing on top. The
 * handler runs on connection threads, possibly several at once, so state it shares with the test
 * needs its own guarding.
 */
#include "support/fixture_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tovel::testing {

// The name must be passed in lower case, since only the received name is lowered. The first match
// wins, and a missing header looks the same as an empty one. The search starts at the first line
// break, which skips the request line.
std::string FixtureRequest::header(const std::string& lower_name) const {
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    size_t next = head.find("\r\n", pos + 2);
    // For "GET / HTTP/1.1\r\nHost: a\r\n" pos is 14 and next is 23, so the line is the 7
    // characters from 16, "Host: a". The break that ends the head then yields an empty line
    // without a colon.
    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (name == lower_name) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        return value;
      }
    }
    pos = next;
  }
  return {};
}

bool FixtureConnection::write(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL a client that
    // hung up would end the test process with SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::optional<FixtureRequest> read_request_head(const std::function<long(char*, std::size_t)>& read) {
  std::string head;
  char buf[4096];
  // The size is checked before each read, so a client that sends no blank line is dropped after
  // about 1 MiB.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 20)) {
    const long n = read(buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  const auto end = head.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  FixtureRequest request;
  // Keeps the line break of the last header but not the blank line. Body bytes that came in the
  // same read are discarded.
  request.head = head.substr(0, end + 2);
  const auto sp1 = head.find(' ');
  const auto sp2 = head.find(' ', sp1 + 1);
  request.method = head.substr(0, sp1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the 2 characters from 4, "/a".
  request.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  return request;
}

LoopbackListener::LoopbackListener(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // The address was bound with port 0, so the kernel picked a free port, and only getsockname
  // tells which.
  port_ = ntohs(addr.sin_port);
  // Started last, when the descriptor and the port are set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackListener::~LoopbackListener() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor must end before the descriptor is closed, or it could poll a reused number. It
  // must also end before the lock is taken: it needs the same mutex to add a worker, and none may
  // be added while the list is joined.
  acceptor_.join();
  ::close(listen_fd_);
  std::lock_guard lock(workers_mutex_);
  for (auto& worker : workers_) worker.join();
}

void LoopbackListener::accept_loop() {
  while (!stopping_) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    // The short wait lets the loop see stopping_ within about 50 ms even when no client connects.
    if (::poll(&pfd, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(workers_mutex_);
    workers_.emplace_back([this, fd] {
      serve_(fd);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    });
  }
}

FixtureServer::FixtureServer(Handler handler)
    : handler_(std::move(handler)), listener_([this](int fd) { serve(fd); }) {}

// Members go in reverse order, so listener_ joins its threads while handler_ and requests_ still
// exist.
FixtureServer::~FixtureServer() = default;

std::string FixtureServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::string FixtureServer::response(int status, const std::string& body,
                                    const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return out + body;
}

void FixtureServer::serve(int fd) {
  auto request = read_request_head([fd](char* buffer, std::size_t size) -> long {
    pollfd cfd{fd, POLLIN, 0};
    // A client silent for 5 seconds counts as ended; its head stays incomplete and the connection
    // closes without an answer.
    if (::poll(&cfd, 1, 5000) <= 0) return 0;
    return ::recv(fd, buffer, size, 0);
  });
  if (!request) return;
  // Counted before the handler runs, so a test that has received the answer also sees the count.
  ++requests_;
  FixtureConnection connection(fd);
  handler_(*request, connection);
}

}  // namespace tovel::testing

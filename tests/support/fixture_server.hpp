#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests. Each connection is read up to
// the end of its request head and handed to the handler, which writes whatever
// the case needs (whole answers, slow or cut bodies) on the raw socket.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovel::testing {

struct FixtureRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string head;    // the whole request head
  std::string header(const std::string& lower_name) const;
};

// Reads up to the end of a request head through `read` (answers the bytes it put
// into the buffer, 0 or less at the end) and parses it; nothing when the head did
// not arrive whole.
std::optional<FixtureRequest> read_request_head(const std::function<long(char* buffer, std::size_t size)>& read);

// A listening socket on 127.0.0.1 whose connections are served each on a thread
// of its own; a connection's socket is shut and closed once `serve` returns. The
// destructor stops accepting and waits for every connection's thread.
class LoopbackListener {
 public:
  explicit LoopbackListener(std::function<void(int fd)> serve);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }

 private:
  void accept_loop();

  std::function<void(int fd)> serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex workers_mutex_;
  std::vector<std::thread> workers_;
};

class FixtureConnection {
 public:
  explicit FixtureConnection(int fd) : fd_(fd) {}
  // Writes all bytes; answers false when the peer went away.
  bool write(const std::string& bytes);
  int fd() const { return fd_; }

 private:
  int fd_;
};

class FixtureServer {
 public:
  using Handler = std::function<void(const FixtureRequest&, FixtureConnection&)>;

  explicit FixtureServer(Handler handler);
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  int port() const { return listener_.port(); }
  std::string url(const std::string& path = "/") const;
  int requests() const { return requests_.load(); }

  // A complete answer with Content-Length and Connection: close.
  static std::string response(int status, const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& headers = {});

 private:
  void serve(int fd);

  Handler handler_;
  std::atomic<int> requests_{0};
  LoopbackListener listener_;  // last: its threads use the members above
};

}  // namespace tovel::testing

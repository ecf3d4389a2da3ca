#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests. Each connection is read up to
// the end of its request head and handed to the handler, which writes whatever
// the case needs (whole answers, slow or cut bodies) on the raw socket.
#include <atomic>
#include <functional>
#include <mutex>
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

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  int requests() const { return requests_.load(); }

  // A complete answer with Content-Length and Connection: close.
  static std::string response(int status, const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& headers = {});

 private:
  void accept_loop();

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex workers_mutex_;
  std::vector<std::thread> workers_;
};

}  // namespace tovel::testing

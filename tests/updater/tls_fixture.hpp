#pragma once
// An HTTPS/1.1 server on 127.0.0.1 for the update host, with a certificate for
// that host made at test time and signed by nothing but itself: the test passes
// it to the updater as its only trust anchor.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovel::testing {

struct TlsRequest {
  std::string method;
  std::string target;
  std::string head;
};

class TlsConnection {
 public:
  explicit TlsConnection(void* ssl) : ssl_(ssl) {}
  bool write(const std::string& bytes);

 private:
  void* ssl_;
};

class TlsFixture {
 public:
  using Handler = std::function<void(const TlsRequest&, TlsConnection&)>;

  // Writes key and certificate for `host` into `folder` (openssl command line).
  TlsFixture(const std::filesystem::path& folder, const std::string& host, Handler handler);
  ~TlsFixture();
  TlsFixture(const TlsFixture&) = delete;
  TlsFixture& operator=(const TlsFixture&) = delete;

  int port() const { return port_; }
  std::string ca_file() const { return cert_.string(); }
  int requests() const { return requests_.load(); }

  static std::string response(int status, const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& headers = {});

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  std::filesystem::path cert_;
  void* context_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex workers_mutex_;
  std::vector<std::thread> workers_;
};

}  // namespace tovel::testing

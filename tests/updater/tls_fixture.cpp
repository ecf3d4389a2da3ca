/*
 * Serves HTTPS on loopback from background threads, with the test's handler deciding what goes
 * back. The constructor makes a certificate, binds a port and starts an acceptor thread, which
 * gives each accepted connection its own worker. A worker does the handshake, reads one request
 * head, calls the handler once and closes the connection. Handlers can therefore run at the same
 * time on different threads. Destruction ends the acceptor first, then waits for the workers.
 */
#include "tls_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tovel::testing {

bool TlsConnection::write(const std::string& bytes) {
  // One SSL_write may take only part of the bytes, so sent marks where the next call resumes. An
  // empty string returns true without a write; false can follow a partial send.
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = SSL_write(static_cast<SSL*>(ssl_), bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

TlsFixture::TlsFixture(const std::filesystem::path& folder, const std::string& host, Handler handler)
    : handler_(std::move(handler)), cert_(folder / "fixture-cert.pem") {
  const auto key = folder / "fixture-key.pem";
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                              " -subj /CN=" + host + " -addext subjectAltName=DNS:" + host + " -keyout '" +
                              key.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context || SSL_CTX_use_certificate_file(context, cert_.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("TLS context");
  context_ = context;

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // Zero initialisation leaves the port at 0, so the kernel picks a free one and getsockname reads
  // it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsFixture::~TlsFixture() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // After this join no worker can be added, and the listening descriptor is closed only once
  // nothing polls it.
  acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard lock(workers_mutex_);
    for (auto& worker : workers_) worker.join();
  }
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string TlsFixture::response(int status, const std::string& body,
                                 const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  // The length counts body bytes, and the close header matches serve(), which handles one request
  // per connection.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return out + body;
}

void TlsFixture::accept_loop() {
  while (!stopping_) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    // The timeout lets the loop recheck stopping_ about every 50 ms while no client connects.
    if (::poll(&pfd, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(workers_mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TlsFixture::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string head;
    char buffer[4096];
    // The blank line may be split between reads, so the whole head is searched each time.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 20)) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    if (auto end = head.find("\r\n\r\n"); end != std::string::npos) {
      ++requests_;
      TlsRequest request;
      // Keeps the last header's line ending but drops the blank line. For "GET /a HTTP/1.1", sp1
      // is 3 and sp2 is 6, giving "GET" and the two characters "/a".
      request.head = head.substr(0, end + 2);
      const auto sp1 = head.find(' ');
      const auto sp2 = head.find(' ', sp1 + 1);
      request.method = head.substr(0, sp1);
      request.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      TlsConnection connection(ssl);
      handler_(request, connection);
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace tovel::testing

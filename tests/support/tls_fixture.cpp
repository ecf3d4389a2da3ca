#include "support/tls_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tovel::testing {
namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

TestCertificates make_test_certificates(const std::vector<std::string>& hosts) {
  char pattern[] = "/tmp/tovel-tls-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  TestCertificates out;
  out.dir = pattern;
  out.ca_file = out.dir + "/ca.pem";
  out.cert_file = out.dir + "/cert.pem";
  out.key_file = out.dir + "/key.pem";
  const std::string ca_key = out.dir + "/ca-key.pem";
  std::string san = "subjectAltName=";
  for (size_t i = 0; i < hosts.size(); ++i) {
    const bool ip = inet_addr(hosts[i].c_str()) != INADDR_NONE;
    san += (i ? "," : "") + std::string(ip ? "IP:" : "DNS:") + hosts[i];
  }
  const std::string ext = out.dir + "/ext.cnf";
  run("printf '%s\\n' '" + san + "' 'basicConstraints=CA:FALSE' > " + ext);
  run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Tovel-Test-CA -keyout " + ca_key + " -out " +
      out.ca_file);
  run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + (hosts.empty() ? std::string("localhost") : hosts[0]) +
      " -keyout " + out.key_file + " -out " + out.dir + "/cert.csr");
  run("openssl x509 -req -days 2 -in " + out.dir + "/cert.csr -CA " + out.ca_file + " -CAkey " + ca_key +
      " -CAcreateserial -extfile " + ext + " -out " + out.cert_file);
  return out;
}

bool TlsFixtureConnection::write(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = SSL_write(static_cast<SSL*>(ssl_), bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

struct TlsFixtureServer::Context {
  SSL_CTX* ctx = nullptr;
  ~Context() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

TlsFixtureServer::TlsFixtureServer(const TestCertificates& certificates, Handler handler)
    : handler_(std::move(handler)), context_(std::make_unique<Context>()) {
  context_->ctx = SSL_CTX_new(TLS_server_method());
  if (!context_->ctx || SSL_CTX_use_certificate_chain_file(context_->ctx, certificates.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_->ctx, certificates.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("TLS fixture: certificate not usable");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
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

TlsFixtureServer::~TlsFixtureServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::lock_guard lock(workers_mutex_);
  for (auto& worker : workers_) worker.join();
}

void TlsFixtureServer::accept_loop() {
  while (!stopping_) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(workers_mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TlsFixtureServer::serve(int fd) {
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(context_->ctx));
  if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 20)) {
      const int n = SSL_read(ssl.get(), buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    if (head.find("\r\n\r\n") != std::string::npos) {
      ++requests_;
      FixtureRequest request;
      request.head = head.substr(0, head.find("\r\n\r\n") + 2);
      const auto sp1 = head.find(' ');
      const auto sp2 = head.find(' ', sp1 + 1);
      request.method = head.substr(0, sp1);
      request.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      TlsFixtureConnection connection(ssl.get());
      handler_(request, connection);
      SSL_shutdown(ssl.get());
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace tovel::testing

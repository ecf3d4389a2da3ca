/*
 * Makes throwaway certificates through the openssl command line and serves HTTPS on loopback with
 * them. TlsFixtureServer puts a TLS handshake between the shared listener and the shared head
 * parser, then hands the handler a connection that writes through the TLS session. The certificate
 * files must exist before a server is built, because its constructor loads them.
 */
#include "support/tls_fixture.hpp"

#include <arpa/inet.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tovel::testing {
namespace {

// The command's own output is dropped, so the exception carries the command line as the only hint.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

TestCertificates make_test_certificates(const std::vector<std::string>& hosts) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it created.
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
  // The CA comes first, since the signing step below needs its certificate and key. -nodes leaves
  // the keys unencrypted, so no command stops to ask for a passphrase.
  run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Tovel-Test-CA -keyout " + ca_key + " -out " +
      out.ca_file);
  // The first host becomes the common name, or "localhost" when the list is empty.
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

// Defined here so that the header needs no OpenSSL types.
struct TlsFixtureServer::Context {
  SSL_CTX* ctx = nullptr;
  explicit Context(const TestCertificates& certificates) : ctx(SSL_CTX_new(TLS_server_method())) {
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, certificates.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, certificates.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      // A constructor that throws gets no destructor call, so the context is freed by hand.
      if (ctx) SSL_CTX_free(ctx);
      throw std::runtime_error("TLS fixture: certificate not usable");
    }
  }
  ~Context() { SSL_CTX_free(ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

// The certificate is loaded before the listener accepts its first connection.
TlsFixtureServer::TlsFixtureServer(const TestCertificates& certificates, Handler handler)
    : handler_(std::move(handler)),
      context_(std::make_unique<Context>(certificates)),
      listener_([this](int fd) { serve(fd); }) {}

// Defaulted here, where Context is a complete type, as unique_ptr needs for deleting it.
TlsFixtureServer::~TlsFixtureServer() = default;

void TlsFixtureServer::serve(int fd) {
  // The session is freed on every return path. It does not own the descriptor, which the listener
  // closes after serve returns.
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(context_->ctx));
  // A failed handshake ends the connection without counting a request.
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) return;
  auto request = read_request_head([&ssl](char* buffer, std::size_t size) -> long {
    return SSL_read(ssl.get(), buffer, static_cast<int>(size));
  });
  if (!request) return;
  ++requests_;
  TlsFixtureConnection connection(ssl.get());
  handler_(*request, connection);
  // Sends the close notice, so the client can tell a finished answer from a cut one. It must come
  // before the session is freed and the socket closed.
  SSL_shutdown(ssl.get());
}

}  // namespace tovel::testing

#pragma once
// HTTPS fixtures for tests: a throwaway CA and a server certificate for chosen
// host names, made with the openssl command line when the test runs, and a
// loopback TLS server with the handler shape of FixtureServer.
//
// Typical use with the seam (net_seam.hpp):
//   auto certs = make_test_certificates({"aniworld.to"});
//   TlsFixtureServer server(certs, [](const FixtureRequest& r, TlsFixtureConnection& c) { ... });
//   FixtureTrust trust(certs.ca_file);
//   FixtureRoute route("aniworld.to", 443, server.port());
// A generic lambda `[](const FixtureRequest&, auto& connection)` serves both servers.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fixture_server.hpp"

namespace tovel::testing {

struct TestCertificates {
  std::string dir;        // a fresh temporary folder holding the files
  std::string ca_file;    // PEM of the CA: the trust anchor for clients
  std::string cert_file;  // server certificate (SAN: the host names), signed by the CA
  std::string key_file;
};

// Throws std::runtime_error when openssl fails.
TestCertificates make_test_certificates(const std::vector<std::string>& hosts);

class TlsFixtureConnection {
 public:
  explicit TlsFixtureConnection(void* ssl) : ssl_(ssl) {}
  bool write(const std::string& bytes);

 private:
  void* ssl_;
};

class TlsFixtureServer {
 public:
  using Handler = std::function<void(const FixtureRequest&, TlsFixtureConnection&)>;

  TlsFixtureServer(const TestCertificates& certificates, Handler handler);
  ~TlsFixtureServer();
  TlsFixtureServer(const TlsFixtureServer&) = delete;
  TlsFixtureServer& operator=(const TlsFixtureServer&) = delete;

  int port() const { return listener_.port(); }
  int requests() const { return requests_.load(); }

 private:
  struct Context;
  void serve(int fd);

  Handler handler_;
  std::unique_ptr<Context> context_;
  std::atomic<int> requests_{0};
  LoopbackListener listener_;  // last: its threads use the members above
};

}  // namespace tovel::testing

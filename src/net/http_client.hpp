#pragma once
// HTTP/1.1 client over libcurl. Copies of one client share one pool of
// connections, DNS answers and TLS sessions. Redirects are never followed:
// a 3xx answer reaches the caller as it is. `perform` blocks; call it on the
// blocking pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel::net {

struct HttpHead {
  long status = 0;
  // Header names in lower case, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;

  std::optional<std::string> header(std::string_view lower_name) const;
};

struct HttpRequest {
  // The serialised address, requested exactly as given.
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Whole-request limit; the client's own when unset.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Aborts when fewer than `low_speed_bytes` arrive per `low_speed_time` (read limit).
  std::optional<std::chrono::seconds> low_speed_time;
  long low_speed_bytes = 1;
  // The head is complete; answering false aborts before any body byte is read.
  std::function<bool(const HttpHead&)> on_head;
  // One piece of the body; answering false aborts. Without it the body is collected.
  std::function<bool(std::string_view)> on_body;
  bool use_proxy = true;
  // Pre-resolved addresses ("host:port:address") and connect-to entries; when set
  // the request does not use the client's shared DNS cache or connections. Such
  // a pinned request must switch proxies off, and `resolve` must pin the
  // request's own host and port; otherwise it fails without being sent.
  std::vector<std::string> resolve;
  std::vector<std::string> connect_to;
};

struct HttpResponse {
  HttpHead head;
  std::string body;  // empty when the request streamed its body
};

enum class HttpErrorKind { aborted_by_caller, timeout, transport };

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::transport;
  std::string text;  // libcurl's own description
};

class HttpClient {
 public:
  struct Settings {
    std::string user_agent;
    std::chrono::milliseconds timeout{20000};
    // Trust anchors in place of the system store (tests only).
    std::optional<std::string> ca_file;
  };

  static std::expected<HttpClient, std::string> create(Settings settings);

  std::expected<HttpResponse, HttpError> perform(const HttpRequest& request) const;

  const Settings& settings() const;

 private:
  struct Shared;
  explicit HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// The client of the provider page and cover fetches: "Tovel/0.2", 20 s per request.
std::expected<HttpClient, std::string> make_shared_client();

}  // namespace tovel::net

/*
 * Performs HTTP requests through libcurl, with one easy handle per call. perform checks the pins,
 * sets the options and runs the transfer; meanwhile on_header collects the head and on_body passes
 * on or stores the body, both working on one Transfer on perform's stack. The caller's on_head
 * sees the head before the body and may stop the transfer, as may its on_body. Requests without
 * pins use the client's shared DNS, TLS session and connection caches; pinned ones stay outside
 * them.
 */
#include "net/http_client.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include <curl/curl.h>

#include "net/test_seam.hpp"
#include "net/url.hpp"

namespace tovel::net {
namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The function-local static runs curl_global_init once, even when several threads arrive together.
bool curl_ready() {
  static const CurlGlobal global;
  return true;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Slist make_slist(const std::vector<std::string>& items) {
  curl_slist* list = nullptr;
  for (const auto& item : items) {
    curl_slist* next = curl_slist_append(list, item.c_str());
    if (!next) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = next;
  }
  return Slist(list);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// State of one running transfer, reached by the callbacks through their user pointer. It must stay
// alive and in place until curl_easy_perform returns.
struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  bool head_done = false;
  bool aborted = false;
  CURL* easy = nullptr;

  // Offers the head to the caller once per response head. A refusal returns false only on that
  // call, so `aborted` keeps it for perform.
  bool finish_head() {
    if (head_done) return true;
    head_done = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.head.status);
    if (request->on_head && !request->on_head(response.head)) {
      aborted = true;
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new response head (an interim 1xx answer came before it).
    transfer.response.head.headers.clear();
    transfer.head_done = false;
    return length;
  }
  std::string_view content = trim(line);
  if (line == "\r\n" || line == "\n") {
    // An interim answer such as 103 also ends in a blank line; it is not reported, and the next
    // status line clears its headers.
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !transfer.finish_head()) return 0;
    return length;
  }
  auto& headers = transfer.response.head.headers;
  if (line.front() == ' ' || line.front() == '\t') {
    // A folded line continues the header before it (the fold reads as one blank).
    if (!headers.empty() && !content.empty()) {
      headers.back().second += ' ';
      headers.back().second += content;
    }
    return length;
  }
  auto colon = content.find(':');
  if (colon != std::string_view::npos) {
    // Only the first colon splits: "ETag: a:b" becomes "etag" and "a:b". Lines without a colon are
    // dropped.
    transfer.response.head.headers.emplace_back(lower(trim(content.substr(0, colon))),
                                                std::string(trim(content.substr(colon + 1))));
  }
  return length;
}

// Hands each piece to the caller's on_body as it arrives, leaving response.body empty; without
// that callback the pieces are appended there.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer.finish_head()) return CURL_WRITEFUNC_ERROR;
  if (transfer.request->on_body) {
    if (!transfer.request->on_body(std::string_view(data, length))) {
      transfer.aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    transfer.response.body.append(data, length);
  }
  return length;
}

// Whether `resolve` pins `host`:`port` ("host:port:address[,address]").
bool host_is_pinned(const std::vector<std::string>& resolve, std::string_view host, std::uint16_t port) {
  // The closing colon keeps port 80 from matching an entry for 8080.
  const std::string prefix = std::string(host) + ":" + std::to_string(port) + ":";
  return std::any_of(resolve.begin(), resolve.end(), [&](const std::string& entry) { return entry.starts_with(prefix); });
}

}  // namespace

// Settings and the libcurl share handle behind a client. libcurl holds this object's address as
// user data for the lock callbacks, so it must not move; the shared_ptr keeps it in place.
struct HttpClient::Shared {
  Settings settings;
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by curl_lock_data, so DNS cache access does not
  // hold up work on TLS sessions.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

// Compares exactly, as on_header stores names in lower case: ask for "content-type". With repeated
// headers the first one wins.
std::optional<std::string> HttpHead::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return std::nullopt;
}

std::expected<HttpClient, std::string> HttpClient::create(Settings settings) {
  if (!curl_ready()) return std::unexpected("libcurl konnte nicht gestartet werden");
  auto shared = std::make_shared<Shared>();
  shared->settings = std::move(settings);
  shared->share = curl_share_init();
  if (!shared->share) return std::unexpected("curl_share_init failed");
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
    if (curl_share_setopt(shared->share, CURLSHOPT_SHARE, data) != CURLSHE_OK)
      return std::unexpected("curl_share_setopt failed");
  }
  return HttpClient(std::move(shared));
}

const HttpClient::Settings& HttpClient::settings() const { return shared_->settings; }

std::expected<HttpResponse, HttpError> HttpClient::perform(const HttpRequest& request) const {
  // A pinned request connects only to the addresses it was given: never through
  // a proxy (which would look the name up itself), and its own host is pinned,
  // or libcurl would look it up.
  if (!request.resolve.empty() || !request.connect_to.empty()) {
    if (request.use_proxy) return std::unexpected(HttpError{HttpErrorKind::transport, "pinned request through a proxy"});
    if (!request.resolve.empty()) {
      auto target = parse_url(request.url);
      if (!target || !host_is_pinned(request.resolve, target->host, target->port_or_default()))
        return std::unexpected(HttpError{HttpErrorKind::transport, "pinned request for a host without a pin"});
    }
  }
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(HttpError{HttpErrorKind::transport, "curl_easy_init failed"});
  const auto& settings = shared_->settings;
  Transfer transfer;
  transfer.request = &request;
  transfer.easy = easy.get();
  std::array<char, CURL_ERROR_SIZE> error_text{};

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as a plain 3xx response; following it here could lead to a host that was
  // not checked against the pins.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which would affect the whole process in a
  // threaded program.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
  // Larger reads than the 16 KiB default: fewer callbacks and system calls for big bodies.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  const auto timeout = request.timeout.value_or(settings.timeout);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (request.connect_timeout)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
  // With 30 s and 1000 bytes, a transfer that stays below 1000 bytes per second for 30 s ends as a
  // timeout.
  if (request.low_speed_time) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time->count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
  }
  // Test binaries only (see test_seam.hpp): a fixture in place of the host.
  std::vector<std::string> connect_to_items = request.connect_to;
  if (auto target = parse_url(request.url)) {
    const auto port = target->port_or_default();
    if (auto fixture = seam::fixture_port(target->host, port))
      connect_to_items.push_back(target->host + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(*fixture));
  }
  const auto test_ca = settings.ca_file ? std::nullopt : seam::ca_file();
  if (settings.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file->c_str());
  if (test_ca) curl_easy_setopt(h, CURLOPT_CAINFO, test_ca->c_str());
  // An empty string turns proxies off, including those named in environment variables; leaving the
  // option unset would use them.
  if (!request.use_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");

  // A test fixture's mapping counts as a pin too, so its connections stay out of the shared pool.
  const bool pinned = !request.resolve.empty() || !connect_to_items.empty();
  Slist resolve = make_slist(request.resolve);
  Slist connect_to = make_slist(connect_to_items);
  if (pinned) {
    // Pins must not leak into (or come from) the shared DNS cache and pool.
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  } else {
    curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  }

  std::vector<std::string> header_lines;
  for (const auto& [name, value] : request.headers) header_lines.push_back(name + ": " + value);
  Slist headers = make_slist(header_lines);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  // HEAD must be announced as bodyless, or libcurl would wait for a body. GET needs no option,
  // being the default; neither sends request.body.
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // libcurl keeps this pointer without copying, so the body must live until the transfer ends.
    // The explicit size lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) {
    // Covers a response whose head the callbacks did not complete, so on_head is still asked
    // before success is returned.
    if (!transfer.finish_head())
      return std::unexpected(HttpError{HttpErrorKind::aborted_by_caller, "abgebrochen"});
    return std::move(transfer.response);
  }
  HttpError error;
  // The buffer starts zeroed, so an empty first byte means libcurl left no detail and the general
  // text serves.
  error.text = error_text[0] ? std::string(error_text.data()) : std::string(curl_easy_strerror(code));
  // Tested first: a stop by the caller arrives here as a libcurl error code, which alone would not
  // tell who ended the transfer.
  if (transfer.aborted) {
    error.kind = HttpErrorKind::aborted_by_caller;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    error.kind = HttpErrorKind::timeout;
  }
  return std::unexpected(std::move(error));
}

// The 20 seconds apply to requests that set no timeout of their own.
std::expected<HttpClient, std::string> make_shared_client() {
  return HttpClient::create({.user_agent = "Tovel/0.2", .timeout = std::chrono::seconds(20)});
}

}  // namespace tovel::net

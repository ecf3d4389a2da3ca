/*
 * Fetches a media address over libcurl and returns the response head together with a body that is
 * still arriving. fetch_media_response works hop by hop: it vets the host, builds a MediaBody
 * pinned to the resulting addresses, runs it to the end of the head, then returns, follows a
 * redirect or fails, depending on the status. No thread runs behind a MediaBody, so bytes move
 * only while a caller is inside await_head or next_chunk. The response shares ownership of its
 * MediaBody, which keeps the connection open until the last copy goes.
 */
#include "downloads/media_request.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <netinet/in.h>
#include <curl/curl.h>
#include <sys/socket.h>

#include "downloads/decimal.hpp"
#include "downloads/media_guard.hpp"
#include "net/test_seam.hpp"

namespace tovel::downloads {
namespace {

constexpr long kConnectLimitMs = 8'000;
constexpr long kReadLimitSeconds = 30;
constexpr long kTotalLimitSeconds = 21'600;
constexpr std::size_t kHeldBodyBytes = 1 << 20;  // back-pressure: pause the socket beyond this

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The function-local static runs the global setup once, even when several transfers start
// together; it has to happen before the first handle is created.
void ensure_curl() { static const CurlGlobal global; }

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append returns the head of the list, or null with the old list untouched. The old
// pointer is released rather than freed because the new head still contains its nodes.
bool append(Slist& list, const std::string& item) {
  curl_slist* next = curl_slist_append(list.get(), item.c_str());
  if (!next) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

// The end also loses CR and LF, since libcurl hands over header lines with their line ending.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The libcurl handles of one request whose body is read piece by piece.
class MediaBody {
 public:
  MediaBody() : multi_(curl_multi_init()), easy_(curl_easy_init()) {}
  // The easy handle has to leave the multi handle before either is cleaned up. It was never
  // attached if prepare failed or did not run.
  ~MediaBody() {
    if (multi_ && easy_ && added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
  }
  // libcurl's callbacks hold this object's address, so it can be neither copied nor moved.
  MediaBody(const MediaBody&) = delete;
  MediaBody& operator=(const MediaBody&) = delete;

  // Either init call can return null, so this has to be checked before prepare uses the handles.
  bool ready() const { return multi_ && easy_; }
  CURL* easy() { return easy_; }

  // Sets up the request; false when libcurl refuses any part of it.
  bool prepare(const net::Url& url, const std::vector<net::IpAddress>& addresses,
               const std::vector<std::pair<std::string, std::string>>& headers) {
    // Kept for open_socket, which compares each connection target with this list.
    allowed_ = addresses;
    if (allowed_.empty()) return false;
    href_ = url.href();
    bool ok = true;
    // After the first failure ok stays false and later options are skipped, so the result at the
    // end covers the whole setup.
    const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy_, option, value) == CURLE_OK; };
    set(CURLOPT_URL, href_.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, "Tovel Offline/1.0");
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, kReadLimitSeconds);
    set(CURLOPT_TIMEOUT, kTotalLimitSeconds);
    set(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    set(CURLOPT_HEADERFUNCTION, &MediaBody::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &MediaBody::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_OPENSOCKETFUNCTION, &MediaBody::open_socket);
    set(CURLOPT_OPENSOCKETDATA, this);
    ca_file_ = net::seam::ca_file();
    // Without a file from the seam, libcurl keeps its default certificate bundle.
    if (ca_file_) set(CURLOPT_CAINFO, ca_file_->c_str());
    const std::string host_port = url.host + ":" + std::to_string(url.port_or_default());
    // A literal IP needs no lookup and therefore no entry.
    if (url.host_kind == net::HostKind::domain) {
      // The host goes to exactly the vetted addresses, never to a second lookup.
      std::string entry = host_port + ":";
      // For port 443, an IPv4 address A and an IPv6 address B the entry reads host:443:A,[B]. The
      // brackets keep B's colons apart from the separators.
      for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i) entry += ',';
        entry += addresses[i].v6 ? "[" + addresses[i].to_string() + "]" : addresses[i].to_string();
      }
      ok = ok && append(resolve_, entry);
      set(CURLOPT_RESOLVE, resolve_.get());
    }
    // Test binaries only (net/test_seam.hpp): the vetted loopback fixture's own port.
    if (const auto fixture = net::seam::fixture_port(url.host, url.port_or_default())) {
      ok = ok && append(connect_to_, host_port + ":127.0.0.1:" + std::to_string(*fixture));
      set(CURLOPT_CONNECT_TO, connect_to_.get());
    }
    for (const auto& [name, value] : headers) ok = ok && append(headers_, name + ": " + value);
    if (headers_) set(CURLOPT_HTTPHEADER, headers_.get());
    // Attached last, when all options are set; added_ tells the destructor whether there is
    // something to detach.
    ok = ok && curl_multi_add_handle(multi_, easy_) == CURLM_OK;
    added_ = ok;
    return ok;
  }

  // Runs the transfer until the response head is complete; false when it failed before.
  bool await_head() {
    // The same pump may already take in body bytes or even the end of the transfer. Those bytes
    // wait in pending_, and an error after the head shows up in next_chunk.
    pump([&] { return head_done_; });
    return head_done_;
  }

  long status() const { return status_; }
  // Moves the list out, so call it once, after await_head.
  std::vector<std::pair<std::string, std::string>> take_headers() { return std::move(headers_seen_); }

  // Held bytes go out before an end or an error is reported: a body that breaks off after 300
  // bytes yields those 300 first and fails on the following call.
  Result<std::optional<std::string>> next_chunk() {
    if (pending_.empty() && !done_) {
      resume();
      pump([&] { return !pending_.empty(); });
    }
    if (!pending_.empty()) {
      std::string chunk = std::move(pending_);
      // Emptied before resume, which may call on_body at once: leftover bytes would be handed out
      // twice or pause the transfer again.
      pending_.clear();
      resume();
      return std::optional<std::string>(std::move(chunk));
    }
    if (result_ != CURLE_OK) return fail("body");
    return std::optional<std::string>();
  }

 private:
  // Drives libcurl on the calling thread until the condition holds or the transfer ends. Both are
  // tested again after the perform step, so no time is spent polling when the data is already
  // there; a poll without socket activity lasts at most 100 ms.
  template <class Done>
  void pump(Done&& finished) {
    while (!finished() && !done_) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        // No completion message can be expected after this failure, so the end is recorded here
        // with a result that makes next_chunk fail.
        done_ = true;
        result_ = CURLE_FAILED_INIT;
        break;
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        // Only one easy handle is attached, so the message belongs to this transfer.
        if (message->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = message->data.result;
        }
      }
      if (finished() || done_) break;
      curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    }
  }

  void resume() {
    if (!paused_) return;
    // Cleared before the call, because libcurl may run on_body inside it and that may set the flag
    // again.
    paused_ = false;
    curl_easy_pause(easy_, CURLPAUSE_CONT);
  }

  // libcurl's callbacks: nothing may throw into C code.
  static size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    try {
      return take_header(*static_cast<MediaBody*>(user), std::string_view(data, size * count));
    } catch (...) {
      // A count smaller than the one offered makes libcurl abort the transfer; on_body uses the
      // same signal.
      return 0;
    }
  }

  static size_t take_header(MediaBody& self, std::string_view line) {
    const size_t length = line.size();
    if (line.starts_with("HTTP/")) {
      self.headers_seen_.clear();  // an interim answer came before
      return length;
    }
    const std::string_view content = trim_ows(line);
    // A blank line ends a head. After an interim status such as 100 head_done_ stays false, and
    // the pump goes on to the final head.
    if (content.empty()) {
      long status = 0;
      curl_easy_getinfo(self.easy_, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200) {
        self.status_ = status;
        self.head_done_ = true;
      }
      return length;
    }
    // Splits at the first colon, so a value that is itself a URL keeps its own colons. A line
    // without one is ignored.
    const auto colon = content.find(':');
    if (colon != std::string_view::npos)
      self.headers_seen_.emplace_back(ascii_lower(trim_ows(content.substr(0, colon))),
                                      std::string(trim_ows(content.substr(colon + 1))));
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto& self = *static_cast<MediaBody*>(user);
    const size_t length = size * count;
    // Tested before the append, so pending_ can pass the limit by one piece. libcurl keeps a
    // refused piece and offers it again after resume.
    if (self.pending_.size() >= kHeldBodyBytes) {
      self.paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    try {
      self.pending_.append(data, length);
    } catch (...) {
      return 0;
    }
    return length;
  }

  // The last line of defence: a socket to any address but the vetted ones is never opened.
  static curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) noexcept {
    auto& self = *static_cast<MediaBody*>(user);
    // Rebuilt from the raw socket address in network byte order, to be compared with the vetted
    // list.
    net::IpAddress target;
    if (address->family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
      std::memcpy(target.bytes.data(), &in->sin_addr, 4);
    } else if (address->family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      target.v6 = true;
      std::memcpy(target.bytes.data(), &in->sin6_addr, 16);
    } else {
      return CURL_SOCKET_BAD;
    }
    const bool allowed = std::find(self.allowed_.begin(), self.allowed_.end(), target) != self.allowed_.end();
    if (!allowed) return CURL_SOCKET_BAD;
    // Close-on-exec keeps the connection from leaking into programs the process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  CURLM* multi_;
  CURL* easy_;
  bool added_ = false;
  std::string href_;
  // libcurl does not copy these lists, so they must outlive the easy handle; the destructor body
  // cleans that up before the members go.
  Slist resolve_;
  Slist connect_to_;
  Slist headers_;
  std::optional<std::string> ca_file_;
  std::vector<net::IpAddress> allowed_;
  std::vector<std::pair<std::string, std::string>> headers_seen_;
  // Stays 0 until a head with a status of 200 or more is complete.
  long status_ = 0;
  bool head_done_ = false;
  // The transfer has ended, well or badly; result_ tells which.
  bool done_ = false;
  // Set when on_body refuses a piece; no more body arrives until resume.
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  // Body bytes received but not yet handed out.
  std::string pending_;
};

// The first match wins, so later values of a repeated header are found only in the list. The
// comparison is exact and needs a lower-case name.
std::optional<std::string> MediaResponse::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return std::nullopt;
}

// One line break or one UTF-8 byte such as 0xC3 fails the whole value; an empty value passes.
bool is_printable_header(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

std::optional<std::string> MediaResponse::printable_header(std::string_view lower_name) const {
  auto value = header(lower_name);
  if (value && !is_printable_header(*value)) return std::nullopt;
  return value;
}

Result<std::optional<std::string>> MediaResponse::next_chunk() {
  // A response without a body reads as already at its end.
  if (!body) return std::optional<std::string>();
  return body->next_chunk();
}

std::string media_type_of(const MediaResponse& response) {
  const auto value = response.printable_header("content-type");
  if (!value) return {};
  std::string_view type(*value);
  // Without a semicolon find returns npos and the whole value is kept. "Video/MP4; codecs=x" ends
  // up as "video/mp4".
  type = type.substr(0, type.find(';'));
  return ascii_lower(trim_ows(type));
}

// Also decides what is tried again: fetch_media_response turns temporary into a retryable text and
// refused into a final one. So 503 gets another attempt and 404 does not.
MediaStatus classify_media_status(long status) {
  static constexpr std::array<long, 7> kTemporary = {408, 425, 429, 500, 502, 503, 504};
  if (status >= 200 && status <= 299) return MediaStatus::success;
  if (status >= 300 && status <= 399) return MediaStatus::redirect;
  if (std::find(kTemporary.begin(), kTemporary.end(), status) != kTemporary.end())
    return MediaStatus::temporary;
  return MediaStatus::refused;
}

bool same_media_origin(const net::Url& a, const net::Url& b) {
  // Default ports are filled in first, so an omitted port equals the same port written out.
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

std::vector<std::pair<std::string, std::string>> media_request_headers(const net::Url& first, const net::Url& current,
                                                                       const std::optional<net::Url>& referer,
                                                                       std::uint64_t offset,
                                                                       const std::optional<std::string>& validator) {
  std::vector<std::pair<std::string, std::string>> headers;
  // After a redirect to another origin that server learns neither the referer nor the range, so a
  // resumed download may get the whole body and callers must look at the status. A later hop back
  // to the first origin gets the headers again.
  if (!same_media_origin(first, current)) return headers;
  // The offset counts only together with a validator. An offset of 500 asks for "bytes=500-", and
  // If-Range makes the server send the full file if it has changed since.
  if (validator) {
    headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
    headers.emplace_back("If-Range", *validator);
  }
  if (referer) headers.emplace_back("Referer", referer->href());
  return headers;
}

Result<net::Url> redirect_target(const net::Url& current, const std::optional<std::string>& location) {
  if (!location || !is_printable_header(*location)) return fail("Weiterleitung ohne Ziel.");
  // Resolved against the hop that sent it, since a Location may be relative.
  auto target = net::resolve_url(current, *location);
  if (!target) return fail("Ungültige Weiterleitung.");
  return target;
}

Result<MediaResponse> fetch_media_response(const net::Url& address,
                                           const std::optional<net::Url>& referer, std::uint64_t offset,
                                           const std::optional<std::string>& validator) {
  ensure_curl();
  net::Url current = address;
  for (unsigned hop = 0; hop < kMediaRequestsPerFetch; ++hop) {
    std::string host = current.host;
    // The URL form of an IPv6 host has brackets and the lookup takes it without; the size test
    // keeps the subtraction from wrapping.
    if (current.host_kind == net::HostKind::ipv6 && host.size() >= 2) host = host.substr(1, host.size() - 2);
    if (host.empty()) return fail("Quellenadresse fehlt.");
    const std::uint16_t port = current.port_or_default();
    if (port == 0) return fail("Quellenport fehlt.");
    auto addresses = vet_media_host(host, port);
    if (!addresses) return fail(addresses.error());

    // On the heap because libcurl holds its address and it outlives this call inside the response.
    // On a redirect it is destroyed at the end of the hop.
    auto body = std::make_shared<MediaBody>();
    if (!body->ready() ||
        !body->prepare(current, *addresses, media_request_headers(address, current, referer, offset, validator)))
      return fail("Medienverbindung nicht verfügbar.");
    // Failed connects, timeouts and breaks before the end of the head all land here, with a text
    // that is retried.
    if (!body->await_head()) return fail("Medienabruf fehlgeschlagen.");

    MediaResponse response;
    response.status = body->status();
    response.headers = body->take_headers();
    switch (classify_media_status(response.status)) {
      case MediaStatus::success: {
        response.url = current;
        if (const auto length = response.printable_header("content-length"))
          response.content_length = read_digits<std::uint64_t>(*length);
        response.body = std::move(body);
        return response;
      }
      case MediaStatus::redirect: {
        // hop runs from 0 to 5: the sixth request may still succeed, but a redirect from it fails
        // without a look at its target.
        if (hop + 1 == kMediaRequestsPerFetch) return fail("Zu viele Medienweiterleitungen.");
        auto target = redirect_target(current, response.header("location"));
        if (!target) return fail(target.error());
        auto vetted = vet_media_address(target->href());
        if (!vetted) return fail(vetted.error());
        // The guard's parsed result is taken over, so the next hop works with exactly what was
        // checked.
        current = std::move(*vetted);
        break;
      }
      case MediaStatus::temporary:
        return fail("Medienquelle ist vorübergehend nicht erreichbar.");
      case MediaStatus::refused:
        return fail("Medienquelle nicht verfügbar.");
    }
  }
  return fail("Zu viele Medienweiterleitungen.");
}

}  // namespace tovel::downloads

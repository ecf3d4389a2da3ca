/*
 * Loads a source page or a cover picture with blocking GETs and turns the outcome into JSON or a
 * German error text. Both entry points go through exchange, which judges the head first through a
 * callback and then gathers the body under a byte cap. The page path loops over redirects,
 * checking the address before each request and following only those within one origin. The cover
 * path makes one request, checks the picture type and returns a data URL. No state is kept between
 * calls.
 */
#include "sources/fetch.hpp"

#include <array>
#include <optional>
#include <utility>

#include "net/text.hpp"
#include "player/options.hpp"
#include "sources/policy.hpp"

namespace tovel::sources {
namespace {

constexpr const char* kTooManyRedirects = "Zu viele Weiterleitungen.";
constexpr const char* kSourceRefused = "Quellenadresse ist nicht freigegeben.";
constexpr const char* kRedirectWithoutTarget = "Weiterleitung ohne Ziel.";
constexpr const char* kInvalidRedirect = "Ungültige Weiterleitung.";
constexpr const char* kUnexpectedDomain = "Unerwartete Quellendomain.";
constexpr const char* kNoRedirectTarget = "Kein Weiterleitungsziel.";
constexpr const char* kTooLarge = "Antwort zu groß.";

constexpr const char* kCoverUnreachable = "Cover nicht erreichbar.";
constexpr const char* kCoverAnswerRefused = "Cover-Antwort nicht freigegeben.";
constexpr const char* kCoverTooLarge = "Cover zu groß.";
constexpr const char* kCoverIncomplete = "Cover unvollständig.";
constexpr const char* kCoverNotRaster = "Cover ist kein freigegebenes Rasterbild.";

constexpr std::pair<long, std::string_view> kReasons[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
    {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
    {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
    {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"},
};

// A declared Content-Length, when it is a plain decimal number; one past any
// integer (libcurl only ignores it) saturates, so it still counts as too large.
std::optional<unsigned long long> declared_length(const net::HttpHead& head) {
  // Below this bound one more digit cannot overflow: the largest such length times 10 plus 9 still
  // fits in 64 bits. At or above it the length drops to the bound itself, about 1.8 * 10^18, which
  // is still far over the default caps.
  constexpr unsigned long long kSaturated = ~0ull / 10 - 9;
  auto value = head.header("content-length");
  if (!value || value->empty()) return std::nullopt;
  unsigned long long length = 0;
  for (char c : *value) {
    // A sign, a space or a list such as "12, 12" makes the length count as undeclared; the cap in
    // exchange then still holds while the body arrives.
    if (c < '0' || c > '9') return std::nullopt;
    length = length >= kSaturated ? kSaturated : length * 10 + (c - '0');
  }
  return length;
}

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// Ports are compared with defaults filled in, so an explicit 443 on https equals none at all,
// while http and https on one host differ.
bool same_origin(const net::Url& a, const net::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

// One GET whose body is collected up to `cap` bytes. `read_body` decides from
// the head whether the body is wanted at all.
struct Exchange {
  std::optional<net::HttpHead> head;
  // Only a part of the answer when over_cap or error is set.
  std::string body;
  bool over_cap = false;
  std::optional<net::HttpError> error;  // with `head` set: the body read failed
  // With `check_utf8`: how far the body is known to be valid UTF-8, nothing once
  // an ill-formed sequence came. Checked piece by piece while each is still in cache.
  std::optional<std::size_t> valid_until = 0;

  // A missing valid_until compares unequal to any size, so ill-formed text gives false. Without
  // check_utf8 the offset stays 0, and the result means nothing for a body that has bytes.
  bool body_is_utf8() const { return valid_until == body.size(); }
};

Exchange exchange(const net::HttpClient& client, const std::string& url,
                  std::vector<std::pair<std::string, std::string>> headers, std::size_t cap, bool check_utf8,
                  const std::function<bool(const net::HttpHead&)>& read_body) {
  Exchange out;
  net::HttpRequest request;
  request.url = url;
  request.headers = std::move(headers);
  request.on_head = [&](const net::HttpHead& head) {
    out.head = head;
    // The head is stored before this answer, so the caller can still read the status of a response
    // whose body it turned down.
    if (!read_body(head)) return false;
    // One allocation for a declared body spares the copies of a growing buffer.
    if (auto length = declared_length(head); length && *length <= cap) out.body.reserve(*length);
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    // A piece that would pass the cap is dropped whole: with a cap of 100 and 90 bytes held, 10
    // more are taken, 11 stop the transfer. The body thus never exceeds the cap, whatever length
    // was declared.
    if (out.body.size() + piece.size() > cap) {
      out.over_cap = true;
      return false;
    }
    out.body.append(piece);
    if (check_utf8 && out.valid_until) out.valid_until = net::valid_utf8_until(out.body, *out.valid_until);
    return true;
  };
  auto result = client.perform(request);
  if (!result) {
    // Before a head, any failure is kept. After it, a stop that a callback asked for is no error
    // here; the caller tells it from over_cap or from what its own read_body noted.
    if (!out.head) {
      out.error = std::move(result.error());
    } else if (result.error().kind != net::HttpErrorKind::aborted_by_caller) {
      out.error = std::move(result.error());
    }
  } else if (!out.head) {
    out.head = result->head;
  }
  return out;
}

// Standard alphabet with padding: "Man" gives "TWFu", "Ma" gives "TWE=", "M" gives "TQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left. The missing ones count as zero bits, and each missing byte puts one
  // '=' in the last group.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The Location value against the current address. A target of another scheme
// resolves by the URL rules too; the address rule then refuses it.
Result<net::Url> resolve_redirect(const net::Url& current, std::string_view location) {
  if (auto target = net::resolve_url(current, location)) return target;
  const auto scheme = net::url_scheme(location);
  // Only a target that failed to resolve gets here. Without a scheme, or with http or https, it is
  // plainly malformed; another scheme gets a second parse or the player's address message.
  if (!scheme || *scheme == "http" || *scheme == "https") return fail(kInvalidRedirect);
  if (*scheme == "ftp" || *scheme == "ws" || *scheme == "wss") {
    if (auto target = net::parse_special_url(location)) return target;
    return fail(kInvalidRedirect);
  }
  return fail(player::kInvalidPlayerUrl);
}

}  // namespace

std::string_view reason_phrase(long status) {
  for (const auto& [code, text] : kReasons)
    if (code == status) return text;
  return "<unknown status code>";
}

CommandResult fetch_source_page(const net::HttpClient& client, std::string_view url, bool resolve,
                                const FetchLimits& limits) {
  auto checked = player::check_player_url(url);
  if (!checked) return fail(checked.error());
  net::Url current = std::move(*checked);
  for (int requests = 0;; ++requests) {
    // With the default of 5, the sixth pass ends here, so at most five requests are sent, the
    // first address included.
    if (requests >= limits.max_requests) return fail(kTooManyRedirects);
    if (!source_url_allowed(current, resolve)) return fail(kSourceRefused);
    bool declared_too_large = false;
    // Only a 2xx page in page mode is read; every other answer is judged on its head.
    auto result = exchange(client, current.href(), {}, limits.max_page_bytes, true, [&](const net::HttpHead& head) {
      if (head.status < 200 || head.status > 299 || resolve) return false;
      auto length = declared_length(head);
      declared_too_large = length && *length > limits.max_page_bytes;
      return !declared_too_large;
    });
    // Without a head, exchange has set error, so it can be read here.
    if (!result.head) return fail("Quellenabruf fehlgeschlagen: " + result.error->text);
    const long status = result.head->status;
    if (status >= 300 && status <= 399) {
      auto location = result.head->header("location");
      if (!location || !visible_ascii(*location)) return fail(kRedirectWithoutTarget);
      auto target = resolve_redirect(current, *location);
      if (!target) return fail(target.error());
      auto allowed = player::check_player_url(target->href());
      if (!allowed) return fail(allowed.error());
      if (same_origin(*allowed, current)) {
        current = std::move(*allowed);
        continue;
      }
      // The other origin's address is the answer in resolve mode; it is handed back without being
      // requested. A redirect within the origin was followed above instead.
      if (resolve) return Json{{"url", allowed->href()}};
      return fail(kUnexpectedDomain);
    }
    if (status >= 200 && status <= 299) {
      if (resolve) return fail(kNoRedirectTarget);
      // Both cases stopped the transfer on purpose and left error empty, so without this test a
      // cut-off page would be returned as whole.
      if (declared_too_large || result.over_cap) return fail(kTooLarge);
      if (result.error) return fail("Antwort unvollständig: " + result.error->text);
      Json page = Json::object();
      // Valid text (the rule) is moved into the answer as it is.
      page["html"] = result.body_is_utf8() ? std::move(result.body) : net::lossy_utf8(std::move(result.body));
      return page;
    }
    return fail("Quelle meldet HTTP " + std::to_string(status) + " " + std::string(reason_phrase(status)) + ".");
  }
}

CommandResult fetch_cover_image(const net::HttpClient& client, const std::string& url, const FetchLimits& limits) {
  // Set by the head callback below; exchange leaves error empty when that callback stops the body,
  // so this flag is what tells of it.
  bool refused = false;
  auto result = exchange(client, url, {{"Accept", "image/webp,image/png,image/jpeg"}}, limits.max_cover_bytes, false,
                         [&](const net::HttpHead& head) {
                           auto length = declared_length(head);
                           refused = head.status < 200 || head.status > 299 ||
                                     (length && *length > limits.max_cover_bytes);
                           return !refused;
                         });
  if (!result.head) return fail(kCoverUnreachable);
  if (refused) return fail(kCoverAnswerRefused);
  std::string content_type = result.head->header("content-type").value_or("");
  // An empty type makes cover_image_type return nothing, so a missing or unprintable header ends
  // in the raster error.
  if (!visible_ascii(content_type)) content_type.clear();
  if (result.over_cap) return fail(kCoverTooLarge);
  if (result.error) return fail(kCoverIncomplete);
  auto type = cover_image_type(content_type, result.body);
  if (!type) return fail(kCoverNotRaster);
  // Base64 grows the picture by a third: 2,000,000 bytes become 2,666,668 characters after the
  // prefix.
  return Json{{"dataUrl", "data:" + std::string(*type) + ";base64," + base64(result.body)}};
}

}  // namespace tovel::sources

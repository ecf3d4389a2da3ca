#pragma once
// One GET of a media address that only ever connects to vetted public
// addresses: redirects are followed by hand, each hop resolved, checked and
// pinned again with a fresh libcurl handle (no proxy, no shared DNS cache or
// connections). Blocking-pool thread: every call blocks on the network.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/result.hpp"
#include "net/url.hpp"

namespace tovel::downloads {

inline constexpr unsigned kMediaRequestsPerFetch = 6;  // the first and five redirects

class MediaBody;

struct MediaResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, in order
  net::Url url;  // the address the response came from
  std::optional<std::uint64_t> content_length;
  std::shared_ptr<MediaBody> body;

  std::optional<std::string> header(std::string_view lower_name) const;
  // Absent as well when the value holds a byte other than a tab or 0x20 to 0x7E.
  std::optional<std::string> printable_header(std::string_view lower_name) const;
  // The next piece of the body; none at its end. A body that broke off fails
  // (callers report it with their own text).
  Result<std::optional<std::string>> next_chunk();
};

Result<MediaResponse> fetch_media_response(const net::Url& address,
                                           const std::optional<net::Url>& referer, std::uint64_t offset,
                                           const std::optional<std::string>& validator);

// Pure pieces of the request rules.
enum class MediaStatus { success, redirect, temporary, refused };
MediaStatus classify_media_status(long status);
bool same_media_origin(const net::Url& a, const net::Url& b);
std::vector<std::pair<std::string, std::string>> media_request_headers(const net::Url& first, const net::Url& current,
                                                                       const std::optional<net::Url>& referer,
                                                                       std::uint64_t offset,
                                                                       const std::optional<std::string>& validator);
// The next address of a redirect, before the guard looks at it.
Result<net::Url> redirect_target(const net::Url& current, const std::optional<std::string>& location);
bool is_printable_header(std::string_view value);
std::string ascii_lower(std::string_view text);
// Content-Type cut at ";", trimmed and lower-cased; empty when absent or not printable.
std::string media_type_of(const MediaResponse& response);

}  // namespace tovel::downloads

#pragma once
// The network work of fetch_source and fetch_cover, on a given client. Both
// block: run them on the blocking pool, holding a fetch permit.
#include <cstddef>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "net/http_client.hpp"

namespace tovel::sources {

struct FetchLimits {
  std::size_t max_page_bytes = 8'000'000;
  int max_requests = 5;
  std::size_t max_cover_bytes = 2'000'000;
};

// The address rule, the request loop with same-origin redirects and the body
// cap: {"html": page} or {"url": target}, or the German message.
CommandResult fetch_source_page(const net::HttpClient& client, std::string_view url, bool resolve,
                                const FetchLimits& limits = {});

// One GET of an address that cover_url_allowed admitted: {"dataUrl": ...} or the message.
CommandResult fetch_cover_image(const net::HttpClient& client, const std::string& url, const FetchLimits& limits = {});

// The standard reason phrase of a status, or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace tovel::sources

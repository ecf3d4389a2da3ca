#pragma once
// The address policies of the provider page and cover fetches, and the raster
// type check of covers. Pure; any thread.
#include <optional>
#include <string_view>

#include "net/url.hpp"

namespace tovel::sources {

// Which provider pages fetch_source may read, for a parsed address and the resolve flag.
bool source_url_allowed(const net::Url& url, bool resolve);

// Which picture addresses fetch_cover may load, judged on the text as written.
bool cover_url_allowed(std::string_view address);

// "image/png", "image/jpeg" or "image/webp" when the declared type names one
// and the body begins as that type does; nothing otherwise.
std::optional<std::string_view> cover_image_type(std::string_view content_type, std::string_view body);

}  // namespace tovel::sources

#pragma once
// A progressive MP4 file stored as one media file, continued after a broken
// connection by a conditional range request when the server named the file's
// version by a strong validator. Blocking-pool thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "downloads/media_request.hpp"
#include "downloads/transfer_context.hpp"
#include "net/url.hpp"

namespace tovel::downloads {

Result<void> download_mp4(const net::Url& address, const std::optional<net::Url>& referer,
                          const std::filesystem::path& path, TransferContext& ctx);

// Pure pieces of the MP4 rules.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t full = 0;
};
// Exactly "bytes <first>-<last>/<full>", digits only, each fitting 64 bits.
std::optional<ContentRange> parse_content_range(std::string_view value);
// The Content-Type up to its first ";", untrimmed; empty when absent or not printable.
std::string mp4_content_type(const MediaResponse& response);
bool is_mp4_content_type(std::string_view type);
// A strong entity tag, else Last-Modified, each printable and at most 256 bytes.
std::optional<std::string> choose_validator(const MediaResponse& response);
// The file's full size when the 206 fits the bytes already stored.
Result<std::uint64_t> check_continuation(const MediaResponse& response, std::uint64_t offset,
                                         std::optional<std::uint64_t> total, const std::string& validator,
                                         std::uint64_t size_limit);

}  // namespace tovel::downloads

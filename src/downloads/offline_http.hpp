#pragma once
// The HTTP pieces of the loopback media server as plain functions: byte ranges,
// content types, the player page, request heads and answer heads. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace tovel::downloads {

enum class OfflineMode { mp4, hls };

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
  bool asked = false;     // a Range header chose it
};

// One Range value ("bytes=..."), or none for the whole body. Multiple ranges are refused.
Result<ByteRange> parse_range(std::optional<std::string_view> value, std::uint64_t total);
std::string_view content_type_for(std::string_view name);
std::string offline_player_page(OfflineMode mode);

// ASCII letters, digits, "-", "." and "_", not empty, no "..".
bool is_safe_file_name(std::string_view name);
bool is_range_header(std::string_view name);

struct RequestHead {
  std::string method;
  std::string target;
  std::optional<std::string> range;  // trimmed value of the one Range header
  bool repeated_range = false;
};
// `text` is the received head (valid UTF-8), split at CR LF.
RequestHead parse_request_head(std::string_view text);

// Head of a 200 (no range asked) or 206 answer.
std::string content_head(std::string_view content_type, const ByteRange& range, std::uint64_t total);
// A complete answer without a body; `extra` is one more head line or empty.
std::string empty_response(std::string_view status, std::string_view extra = {});

}  // namespace tovel::downloads

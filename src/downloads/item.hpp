#pragma once
// The download record, also the content of metadata.json.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace tovel::downloads {

// Members in their declared order; the JSON keys are the member names.
struct Item {
  std::string id;
  Json anime = Json::object();
  std::uint32_t season = 0;
  std::uint32_t episode = 0;
  std::string audio;
  std::string status;
  std::uint32_t progress = 0;
  std::uint64_t downloadedBytes = 0;
  std::uint64_t totalBytes = 0;
  std::string error;
  std::uint64_t createdAt = 0;
  std::optional<std::string> episodeTitle;
};

inline constexpr std::string_view kStatusDownloading = "downloading";
inline constexpr std::string_view kStatusReady = "ready";
inline constexpr std::string_view kStatusError = "error";

// Compact file form in declared member order, `episodeTitle` left out when absent.
// Fails (with no text) when a text is not valid UTF-8. Any thread.
Result<std::string> encode_item(const Item& item);
// Strict reading: all members but `episodeTitle` required, each once, of its
// type and width; a key given twice anywhere refuses the record. Any thread.
std::optional<Item> decode_item(std::string_view text);
// The generic JSON value (keys in ascending order when encoded), or null.
Json item_to_json(const Item& item);

}  // namespace tovel::downloads

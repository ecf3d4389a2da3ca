#pragma once
// An HLS presentation stored for offline playback: one variant of at most 1080
// lines with at most one audio rendition, every segment under a generated
// name, and playlists of our own that name the stored files. Blocking-pool
// thread; one request and one file written at a time, while a background
// thread flushes the files already stored.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "app/result.hpp"
#include "downloads/media_request.hpp"
#include "downloads/transfer_context.hpp"
#include "net/url.hpp"

namespace tovel::downloads {

struct FetchedPlaylist {
  std::string text;
  net::Url address;  // where it was finally received from: the base of its references
};

struct HlsCall {
  net::Url address;
  std::string base_name;                       // "index" at the top
  std::optional<FetchedPlaylist> first_playlist;  // already fetched by the caller
  std::optional<net::Url> referer;
  std::uint64_t depth = 0;
};

// `visited` holds the playlist addresses entered so far in this download.
Result<void> download_hls(const HlsCall& call, std::set<std::string>& visited, TransferContext& ctx,
                          const std::filesystem::path& download_folder);

// Reads a playlist body: at most 2,000,000 bytes of UTF-8 that begins, after
// white space, with "#EXTM3U". Only "HLS-Liste unvollständig." is worth a retry.
Result<std::string> read_playlist_body(MediaResponse& response);

}  // namespace tovel::downloads

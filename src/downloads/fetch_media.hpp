#pragma once
// The one transfer call of a download job: checks the storage budget, decides
// between a progressive MP4 file and an HLS playlist, and stores the media in
// the download's folder. Blocks until done, failed or cancelled: run it on the
// blocking pool.
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/result.hpp"
#include "downloads/transfer_context.hpp"
#include "net/url.hpp"

namespace tovel::downloads {

// `source` and `referer` are already accepted by the media-address guard.
// `kind` is "mp4", "hls" or "auto". The error is the German text to record.
Result<void> fetch_media(const net::Url& source, const std::optional<net::Url>& referer, std::string_view kind,
                         const std::filesystem::path& download_folder, TransferContext& ctx);

// Whether a probed source is taken as an HLS playlist (any thread, pure).
bool source_is_hls(std::string_view kind, const net::Url& source, std::string_view media_type);

}  // namespace tovel::downloads

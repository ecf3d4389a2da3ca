#include "downloads/fetch_media.hpp"

#include <array>
#include <set>
#include <utility>

#include "downloads/hls_transfer.hpp"
#include "downloads/media_environment.hpp"
#include "downloads/media_request.hpp"
#include "downloads/media_retry.hpp"
#include "downloads/mp4_transfer.hpp"
#include "downloads/storage_budget.hpp"

namespace tovel::downloads {

bool source_is_hls(std::string_view kind, const net::Url& source, std::string_view media_type) {
  static constexpr std::array<std::string_view, 4> kPlaylistTypes = {
      "application/vnd.apple.mpegurl", "application/x-mpegurl", "audio/x-mpegurl", "audio/mpegurl"};
  if (kind == "hls") return true;
  if (kind != "auto") return false;
  if (ascii_lower(source.path).ends_with(".m3u8")) return true;
  return std::find(kPlaylistTypes.begin(), kPlaylistTypes.end(), media_type) != kPlaylistTypes.end();
}

Result<void> fetch_media(const net::Url& source, const std::optional<net::Url>& referer, std::string_view kind,
                         const std::filesystem::path& download_folder, TransferContext& ctx) {
  if (auto budget = check_storage_budget(ctx, 0); !budget) return budget;
  const auto media_file = download_folder / "media.mp4";
  if (kind == "mp4") return download_mp4(source, referer, media_file, ctx);

  const auto& env = media_environment(ctx);
  const auto fetch = [&] { return fetch_media_response(source, referer, 0, std::nullopt); };
  auto probe = with_media_retries<MediaResponse>(*ctx.cancel, env, [&](unsigned) { return fetch(); });
  if (!probe) return fail(probe.error());
  if (!source_is_hls(kind, source, media_type_of(*probe))) {
    probe->body.reset();  // dropped unread: the MP4 transfer makes its own requests
    return download_mp4(source, referer, media_file, ctx);
  }

  // The first attempt reads the probe's body; later attempts ask again.
  std::optional<MediaResponse> first(std::move(*probe));
  auto playlist = with_media_retries<FetchedPlaylist>(*ctx.cancel, env, [&](unsigned) -> Result<FetchedPlaylist> {
    std::optional<MediaResponse> response = std::exchange(first, std::nullopt);
    if (!response) {
      auto again = fetch();
      if (!again) return fail(again.error());
      response = std::move(*again);
    }
    auto text = read_playlist_body(*response);
    if (!text) return fail(text.error());
    return FetchedPlaylist{std::move(*text), response->url};
  });
  if (!playlist) return fail(playlist.error());

  std::set<std::string> visited;
  HlsCall call{source, "index", std::move(*playlist), referer, 0};
  return download_hls(call, visited, ctx, download_folder);
}

}  // namespace tovel::downloads

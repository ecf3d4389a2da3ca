#include "downloads/hls_transfer.hpp"

#include <array>

#include "downloads/hls_playlist.hpp"
#include "downloads/media_environment.hpp"
#include "downloads/media_guard.hpp"
#include "downloads/media_retry.hpp"
#include "downloads/segment_flusher.hpp"
#include "downloads/storage_budget.hpp"
#include "net/text.hpp"

namespace tovel::downloads {
namespace {

constexpr std::size_t kSniffLooksAt = 256;
constexpr std::array<std::string_view, 4> kTextTypes = {"text/html", "text/plain", "application/json",
                                                        "application/xhtml+xml"};

HlsAddressing addressing_for(const net::Url& base) {
  return {
      [base](std::string_view reference) -> std::optional<net::Url> {
        auto resolved = net::resolve_url(base, reference);
        if (!resolved) return std::nullopt;
        return std::move(*resolved);
      },
      [](const net::Url& url) { return vet_media_address(url.href()); },
  };
}

Result<FetchedPlaylist> fetch_playlist(const HlsCall& call, TransferContext& ctx) {
  const auto& env = media_environment(ctx);
  return with_media_retries<FetchedPlaylist>(*ctx.cancel, env, [&](unsigned) -> Result<FetchedPlaylist> {
    auto response = fetch_media_response(call.address, call.referer, 0, std::nullopt);
    if (!response) return fail(response.error());
    auto text = read_playlist_body(*response);
    if (!text) return fail(text.error());
    return FetchedPlaylist{std::move(*text), response->url};
  });
}

// Markup or JSON where media should be.
bool looks_like_text(std::string_view head) {
  const std::string view = net::lossy_utf8(std::string(head.substr(0, kSniffLooksAt)));
  const std::string_view start = skip_leading_space(view);
  return start.starts_with('<') || start.starts_with('[') || start.starts_with('{');
}

// The stored part, still open and not yet flushed.
Result<MediaFile> fetch_media_part(const HlsFileEntry& entry, const std::filesystem::path& path,
                                   const std::optional<net::Url>& referer, TransferContext& ctx) {
  if (auto budget = check_storage_budget(ctx, 0); !budget) return fail(budget.error());
  auto response = fetch_media_response(entry.address, referer, 0, std::nullopt);
  if (!response) return fail(response.error());
  const std::string type = media_type_of(*response);
  if (std::find(kTextTypes.begin(), kTextTypes.end(), type) != kTextTypes.end())
    return fail("Quelle liefert keine Mediendatei.");
  if (response->content_length)
    if (auto budget = check_storage_budget(ctx, *response->content_length); !budget)
      return fail(budget.error());
  auto file = new_media_file(path);
  if (!file) return fail(file.error());
  bool head_written = false;
  std::string head;
  for (;;) {
    auto chunk = response->next_chunk();
    if (!chunk) return fail("Mediendatei unvollständig.");
    if (!*chunk) break;
    if (head_written) {
      if (auto written = write_media_chunk(ctx, *file, **chunk); !written) return fail(written.error());
      continue;
    }
    head += **chunk;
    if (head.size() < kMediaSniffBytes) continue;
    if (looks_like_text(head)) return fail("Quelle ist keine unterstützte Mediendatei.");
    if (auto written = write_media_chunk(ctx, *file, head); !written) return fail(written.error());
    head.clear();
    head_written = true;
  }
  if (!head_written) return fail("Leere oder ungültige Mediendatei.");
  return std::move(*file);
}

Result<void> store_media_files(const MediaPlaylist& playlist, const HlsCall& call, TransferContext& ctx,
                               const std::filesystem::path& folder) {
  const auto& env = media_environment(ctx);
  // Each stored part is flushed while the next is fetched; all are flushed before the playlist.
  SegmentFlusher flusher(env, ctx.cancel);
  for (const auto& entry : playlist.entries) {
    if (++ctx.segment_count > kHlsMaxFiles) return fail("Zu viele HLS-Segmente.");
    const auto path = folder / (call.base_name + "-" + entry.placeholder);
    const std::uint64_t remembered = ctx.written;
    for (unsigned n = 0;; ++n) {
      auto stored = fetch_media_part(entry, path, call.referer, ctx);
      if (stored) {
        if (auto handed = flusher.hand_over(std::move(*stored)); !handed) return handed;
        report_status(ctx, "");
        break;
      }
      if (!is_retryable_error(stored.error()) || n + 1 >= kMediaAttempts) return fail(stored.error());
      if (!remove_media_file(ctx, path)) return fail("Unvollständiges Segment nicht löschbar.");
      set_written(ctx, remembered);
      report_status(ctx, kResumingStatus);
      if (auto waited = wait_before_retry(*ctx.cancel, n, env); !waited) return waited;
    }
  }
  if (auto flushed = flusher.wait_all(); !flushed) return flushed;
  return write_media_file(ctx, folder / (call.base_name + ".m3u8"), offline_media_playlist(playlist, call.base_name));
}

Result<void> store_master(const MasterChoice& choice, const HlsCall& call, std::set<std::string>& visited,
                          TransferContext& ctx, const std::filesystem::path& folder) {
  HlsCall video{choice.variant.address, call.base_name + "-video", std::nullopt, call.referer, call.depth + 1};
  if (auto stored = download_hls(video, visited, ctx, folder); !stored) return stored;
  if (choice.audio) {
    if (call.depth != 0) return fail("Verschachtelte HLS-Audiospuren nicht unterstützt.");
    auto address = vet_media_address(choice.audio->href());
    if (!address) return fail(address.error());
    HlsCall audio{std::move(*address), call.base_name + "-audio", std::nullopt, call.referer, call.depth + 1};
    if (auto stored = download_hls(audio, visited, ctx, folder); !stored) return stored;
  }
  return write_media_file(ctx, folder / (call.base_name + ".m3u8"),
                          offline_master_playlist(call.base_name, choice.audio.has_value()));
}

}  // namespace

Result<std::string> read_playlist_body(MediaResponse& response) {
  std::string body;
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) return fail("HLS-Liste unvollständig.");
    if (!*chunk) break;
    if (body.size() + (*chunk)->size() > kPlaylistMaxBytes) return fail("HLS-Liste zu groß.");
    body += **chunk;
  }
  if (!net::valid_utf8(body)) return fail("HLS-Liste ungültig.");
  if (!skip_leading_space(body).starts_with("#EXTM3U")) return fail("Quelle ist keine HLS-Liste.");
  return body;
}

Result<void> download_hls(const HlsCall& call, std::set<std::string>& visited, TransferContext& ctx,
                          const std::filesystem::path& download_folder) {
  const std::string key = call.address.href();
  if (call.depth > 3 || visited.contains(key)) return fail("HLS-Verweis zu tief oder zyklisch.");
  visited.insert(key);
  if (auto budget = check_storage_budget(ctx, 0); !budget) return budget;
  auto playlist = call.first_playlist ? Result<FetchedPlaylist>(*call.first_playlist) : fetch_playlist(call, ctx);
  if (!playlist) return fail(playlist.error());

  const auto lines = split_playlist_lines(playlist->text);
  if (auto checked = check_playlist(lines); !checked) return checked;
  const auto addressing = addressing_for(playlist->address);
  auto master = read_master_playlist(lines, addressing);
  if (!master) return fail(master.error());
  if (*master) return store_master(**master, call, visited, ctx, download_folder);
  auto media = read_media_playlist(lines, addressing);
  if (!media) return fail(media.error());
  return store_media_files(*media, call, ctx, download_folder);
}

}  // namespace tovel::downloads

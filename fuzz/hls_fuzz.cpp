// The HLS master and media playlist readers and the offline playlists written
// from what they accept, with references resolved against a fixed playlist
// address and vetted by the media-address rule (literal checks, no lookups).
#include "downloads/hls_playlist.hpp"
#include "fuzz_input.hpp"
#include "net/media_guard.hpp"

namespace {

const tovel::net::Url& playlist_address() {
  static const tovel::net::Url url = *tovel::net::parse_url("https://cdn.example/show/s1/index.m3u8");
  return url;
}

const tovel::downloads::HlsAddressing& addressing() {
  static const tovel::downloads::HlsAddressing value{
      [](std::string_view reference) -> std::optional<tovel::net::Url> {
        auto url = tovel::net::resolve_url(playlist_address(), reference);
        if (!url) return std::nullopt;
        return *url;
      },
      [](const tovel::net::Url& url) { return tovel::net::check_media_address(url.href()); }};
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovel::downloads;
  const std::string_view text = tovel::fuzz::as_text(data, size);
  if (text.size() > kPlaylistMaxBytes) return 0;
  const auto lines = split_playlist_lines(text);
  for (const auto& line : lines) {
    (void)hls_attribute(line, "URI");
    (void)hls_attribute(line, "BANDWIDTH");
    (void)rewrite_playlist_line(line, "part-0.bin", "stored-part-0.bin");
  }
  if (!check_playlist(lines)) return 0;
  const auto master = read_master_playlist(lines, addressing());
  if (!master) return 0;
  if (*master) {
    const std::string stored = offline_master_playlist("stored", (*master)->audio.has_value());
    if (!check_playlist(split_playlist_lines(stored))) tovel::fuzz::property_failed("stored master refused", stored);
    return 0;
  }
  if (const auto media = read_media_playlist(lines, addressing())) {
    if (media->refers.size() != media->lines.size()) tovel::fuzz::property_failed("refers and lines differ", text);
    for (const auto& refer : media->refers)
      if (refer && *refer >= media->entries.size()) tovel::fuzz::property_failed("a line names no entry", text);
    // The stored playlist passes the checks of every playlist itself.
    const std::string stored = offline_media_playlist(*media, "stored");
    if (!check_playlist(split_playlist_lines(stored))) tovel::fuzz::property_failed("stored playlist refused", stored);
  }
  return 0;
}

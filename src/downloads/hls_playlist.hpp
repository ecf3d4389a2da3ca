#pragma once
// The rules of HLS playlists as pure functions: line splitting, attribute
// lookup, the checks every playlist must pass, the variant and audio choice of
// a master playlist, the reading of a media playlist into its files, and the
// offline playlists written beside the stored media. No I/O; any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "net/url.hpp"

namespace tovel::downloads {

inline constexpr std::size_t kPlaylistMaxBytes = 2'000'000;
inline constexpr std::size_t kHlsMaxFiles = 10'000;

// How references inside a playlist become addresses: `resolve` against the
// playlist's own address (none when it cannot be resolved), `vet` through the
// media-address guard (its failure text ends the reading).
struct HlsAddressing {
  std::function<std::optional<net::Url>(std::string_view reference)> resolve;
  std::function<Result<net::Url>(const net::Url&)> vet;
};

struct VariantCandidate {
  net::Url address;
  std::uint32_t height = 0;
  std::uint64_t bandwidth = 0;
  std::optional<std::string> audio_group;
};

struct MasterChoice {
  VariantCandidate variant;
  // Resolved but not yet vetted: the guard sees it only once the video is stored.
  std::optional<net::Url> audio;
};

struct HlsFileEntry {
  std::string placeholder;  // "part-{n}.bin"
  net::Url address;
};

struct MediaPlaylist {
  std::vector<std::string> lines;                  // the kept lines, references as placeholders
  std::vector<std::optional<std::size_t>> refers;  // per line: the entry it names
  std::vector<HlsFileEntry> entries;
};

bool is_unicode_space(char32_t c);
// The text after leading Unicode white space.
std::string_view skip_leading_space(std::string_view text);

// Lines split at LF (a CR before it dropped), each trimmed of Unicode white space.
std::vector<std::string> split_playlist_lines(std::string_view text);

std::optional<std::string> hls_attribute(std::string_view line, std::string_view name);

// First line, encryption and unsupported features, in that order.
Result<void> check_playlist(const std::vector<std::string>& lines);

// The variant and audio choice; none when the playlist is a media playlist.
Result<std::optional<MasterChoice>> read_master_playlist(const std::vector<std::string>& lines,
                                                         const HlsAddressing& addressing);

Result<MediaPlaylist> read_media_playlist(const std::vector<std::string>& lines, const HlsAddressing& addressing);

std::string rewrite_playlist_line(std::string_view line, std::string_view placeholder, std::string_view final_name);

// The stored media playlist: every reference carries "{base}-{placeholder}", each line ends with LF.
std::string offline_media_playlist(const MediaPlaylist& playlist, std::string_view base);
// The stored master playlist pointing at "{base}-video.m3u8" and, when present, "{base}-audio.m3u8".
std::string offline_master_playlist(std::string_view base, bool with_audio);

}  // namespace tovel::downloads

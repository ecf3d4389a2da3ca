#include "downloads/hls_playlist.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "downloads/decimal.hpp"

namespace tovel::downloads {
namespace {

// Decodes one UTF-8 sequence at `at`; 0 length when it is not one.
struct Decoded {
  char32_t code = 0;
  std::size_t length = 0;
};

Decoded decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return {first, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if ((first & 0xE0) == 0xC0) {
    length = 2, code = first & 0x1F, minimum = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, code = first & 0x0F, minimum = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, code = first & 0x07, minimum = 0x10000;
  } else {
    return {};
  }
  if (at + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

// Length of the white-space character ending at `end`, 0 when none.
std::size_t space_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const auto decoded = decode_at(text, end - length);
    if (decoded.length == length) return is_unicode_space(decoded.code) ? length : 0;
  }
  return 0;
}

std::string_view trim_space(std::string_view text) {
  text = skip_leading_space(text);
  while (const std::size_t n = space_before(text, text.size())) text.remove_suffix(n);
  return text;
}

// Height of a RESOLUTION value: between the first "x" and the next "x" or the end.
std::optional<std::uint32_t> resolution_height(std::string_view value) {
  const auto x = value.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto rest = value.substr(x + 1);
  rest = rest.substr(0, rest.find('x'));
  return read_plus_digits<std::uint32_t>(rest);
}

// A decimal number in the usual notation: sign, digits with an optional point, exponent.
std::optional<double> read_decimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t number_start = i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data() + number_start, text.data() + text.size(), value);
  if (end != text.data() + text.size() || (error != std::errc() && error != std::errc::result_out_of_range))
    return std::nullopt;
  if (error == std::errc::result_out_of_range) value = std::numeric_limits<double>::infinity();
  return text.starts_with('-') ? -value : value;
}

constexpr std::array<std::string_view, 5> kUnsupportedTags = {
    "#EXT-X-BYTERANGE", "#EXT-X-PART", "#EXT-X-PRELOAD-HINT", "#EXT-X-I-FRAME", "#EXT-X-DEFINE",
};

Result<net::Url> vetted(const HlsAddressing& addressing, std::string_view reference, const char* unresolvable) {
  auto resolved = addressing.resolve(reference);
  if (!resolved) return fail(unresolvable);
  return addressing.vet(*resolved);
}

std::string placeholder_for(std::size_t index) { return "part-" + std::to_string(index) + ".bin"; }

std::string map_line(std::string_view name) { return "#EXT-X-MAP:URI=\"" + std::string(name) + "\""; }

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view skip_leading_space(std::string_view text) {
  while (!text.empty()) {
    const auto decoded = decode_at(text, 0);
    if (decoded.length == 0 || !is_unicode_space(decoded.code)) break;
    text.remove_prefix(decoded.length);
  }
  return text;
}

std::vector<std::string> split_playlist_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(trim_space(line));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::optional<std::string> hls_attribute(std::string_view line, std::string_view name) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view list = line.substr(colon + 1);
  for (std::size_t start = 0; start <= list.size();) {
    const std::string_view rest = list.substr(start);
    if (rest.starts_with(name) && rest.substr(name.size()).starts_with('=')) {
      const std::string_view value = rest.substr(name.size() + 1);
      if (value.starts_with('"')) {
        const auto close = value.find('"', 1);
        if (close != std::string_view::npos) return std::string(value.substr(1, close - 1));
      }
      return std::string(value.substr(0, value.find(',')));
    }
    const auto comma = list.find(',', start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return std::nullopt;
}

Result<void> check_playlist(const std::vector<std::string>& lines) {
  if (lines.empty() || lines.front() != "#EXTM3U") return fail("HLS-Liste ungültig.");
  for (const auto& line : lines) {
    if (line.starts_with("#EXT-X-SESSION-KEY")) return fail("Verschlüsseltes HLS wird nicht unterstützt.");
    if (line.starts_with("#EXT-X-KEY") && hls_attribute(line, "METHOD") != "NONE")
      return fail("Verschlüsseltes HLS wird nicht unterstützt.");
  }
  for (const auto& line : lines)
    for (const auto tag : kUnsupportedTags)
      if (line.starts_with(tag)) return fail("Diese HLS-Variante wird nicht unterstützt.");
  return {};
}

Result<std::optional<MasterChoice>> read_master_playlist(const std::vector<std::string>& lines,
                                                         const HlsAddressing& addressing) {
  std::vector<VariantCandidate> candidates;
  bool any_stream_inf = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (line.starts_with("#EXT-X-STREAM-INF")) any_stream_inf = true;
    if (!line.starts_with("#EXT-X-STREAM-INF:")) continue;
    const auto resolution = hls_attribute(line, "RESOLUTION");
    if (!resolution) continue;
    const auto height = resolution_height(*resolution);
    if (!height || *height == 0 || *height > 1080) continue;
    const auto bandwidth_text = hls_attribute(line, "BANDWIDTH");
    const auto bandwidth = bandwidth_text ? read_plus_digits<std::uint64_t>(*bandwidth_text) : std::nullopt;
    if (i + 1 >= lines.size() || (!lines[i + 1].empty() && lines[i + 1].starts_with('#')))
      return fail("HLS-Variante ohne Quelle.");
    auto address = vetted(addressing, lines[i + 1], "HLS-Adresse ungültig.");
    if (!address) return fail(address.error());
    candidates.push_back({std::move(*address), *height, bandwidth.value_or(0), hls_attribute(line, "AUDIO")});
  }
  if (candidates.empty()) {
    if (any_stream_inf) return fail("Keine HLS-Variante bis1080p verfügbar.");
    return std::optional<MasterChoice>();
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return std::tie(a.height, a.bandwidth) < std::tie(b.height, b.bandwidth);
  });
  MasterChoice choice{std::move(candidates.back()), std::nullopt};
  if (const auto& group = choice.variant.audio_group) {
    const std::string* rendition = nullptr;
    for (const auto& line : lines) {
      if (!line.starts_with("#EXT-X-MEDIA:") || hls_attribute(line, "TYPE") != "AUDIO" ||
          hls_attribute(line, "GROUP-ID") != *group)
        continue;
      if (rendition) return fail("Mehrere HLS-Audiospuren werden nicht unterstützt.");
      rendition = &line;
    }
    if (!rendition) return fail("HLS-Audiospur fehlt.");
    if (const auto uri = hls_attribute(*rendition, "URI")) {
      choice.audio = addressing.resolve(*uri);
      if (!choice.audio) return fail("HLS-Audioadresse ungültig.");
    }
  }
  return std::optional<MasterChoice>(std::move(choice));
}

Result<MediaPlaylist> read_media_playlist(const std::vector<std::string>& lines, const HlsAddressing& addressing) {
  if (std::find(lines.begin(), lines.end(), "#EXT-X-ENDLIST") == lines.end())
    return fail("Live-HLS kann nicht offline gespeichert werden.");
  MediaPlaylist playlist;
  std::uint32_t segments = 0;
  bool duration_waiting = false;
  const auto add_entry = [&](std::string_view reference) -> Result<std::string> {
    auto address = vetted(addressing, reference, "HLS-Adresse ungültig.");
    if (!address) return fail(address.error());
    std::string placeholder = placeholder_for(playlist.entries.size());
    playlist.refers.back() = playlist.entries.size();
    playlist.entries.push_back({placeholder, std::move(*address)});
    return placeholder;
  };
  for (const auto& line : lines) {
    playlist.refers.emplace_back();
    if (line.starts_with("#EXTINF:")) {
      const std::string_view rest = std::string_view(line).substr(8);
      const auto duration = read_decimal(rest.substr(0, rest.find(',')));
      if (!duration || !std::isfinite(*duration) || *duration <= 0 || *duration > 86'400)
        return fail("HLS-Segmentdauer ungültig.");
      if (duration_waiting) return fail("HLS-Segment fehlt.");
      duration_waiting = true;
    }
    if (line.starts_with("#EXT-X-MAP:")) {
      if (hls_attribute(line, "BYTERANGE")) return fail("HLS-Byteranges werden nicht unterstützt.");
      const auto uri = hls_attribute(line, "URI");
      if (!uri) return fail("HLS-Initialisierung fehlt.");
      auto placeholder = add_entry(*uri);
      if (!placeholder) return fail(placeholder.error());
      playlist.lines.push_back(map_line(*placeholder));
    } else if (!line.empty() && !line.starts_with('#')) {
      if (!duration_waiting) return fail("HLS-Segmentdauer fehlt.");
      auto placeholder = add_entry(line);
      if (!placeholder) return fail(placeholder.error());
      playlist.lines.push_back(std::move(*placeholder));
      ++segments;
      duration_waiting = false;
    } else if (line.starts_with("#EXT-X-KEY:")) {
      playlist.lines.emplace_back("#EXT-X-KEY:METHOD=NONE");
    } else {
      if (line.find("URI=") != std::string::npos) return fail("Nicht unterstützte HLS-Referenz.");
      playlist.lines.push_back(line);
    }
    if (playlist.entries.size() > kHlsMaxFiles) return fail("Zu viele HLS-Segmente.");
  }
  if (segments == 0) return fail("HLS enthält keine Mediensegmente.");
  if (duration_waiting) return fail("HLS-Segment fehlt.");
  return playlist;
}

std::string rewrite_playlist_line(std::string_view line, std::string_view placeholder, std::string_view final_name) {
  if (line == placeholder) return std::string(final_name);
  if (line == map_line(placeholder)) return map_line(final_name);
  return std::string(line);
}

std::string offline_media_playlist(const MediaPlaylist& playlist, std::string_view base) {
  std::string text;
  for (std::size_t i = 0; i < playlist.lines.size(); ++i) {
    const auto& entry = playlist.refers[i];
    if (entry) {
      const std::string& placeholder = playlist.entries[*entry].placeholder;
      text += rewrite_playlist_line(playlist.lines[i], placeholder, std::string(base) + "-" + placeholder);
    } else {
      text += playlist.lines[i];
    }
    text += '\n';
  }
  return text;
}

std::string offline_master_playlist(std::string_view base, bool with_audio) {
  const std::string name(base);
  if (!with_audio) return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + name + "-video.m3u8\n";
  return "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"Audio\",DEFAULT=YES,AUTOSELECT=YES,URI=\"" +
         name + "-audio.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"audio\"\n" + name + "-video.m3u8\n";
}

}  // namespace tovel::downloads

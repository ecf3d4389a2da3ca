/*
 * Turns request text into checked values and checked values into response text, without touching
 * sockets or files. A server passes the received head to parse_request_head, gives its range value
 * with the body's size to parse_range, and hands the resulting ByteRange to content_head. Refusals
 * go out through empty_response. ByteRange ends are inclusive throughout, so a range holds at
 * least one byte and an empty body has none.
 */
#include "downloads/offline_http.hpp"

#include <array>
#include <utility>

#include "downloads/decimal.hpp"

namespace tovel::downloads {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The policy blocks whatever it does not list. "blob:" lets the script library feed the video
// element through a media source, and 'unsafe-inline' is needed for the style and the short script
// inside the page.
constexpr std::string_view kPageHead =
    "<!doctype html><html><head>"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; media-src 'self' blob:; "
    "connect-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'unsafe-inline'\">"
    "<style>html,body{margin:0;width:100%;height:100%;background:black}video{width:100%;height:100%;"
    "object-fit:contain}</style>"
    "</head><body><video autoplay playsinline></video>";
constexpr std::string_view kMp4Script =
    "<script>const v=document.querySelector('video');v.src='media.mp4';v.play().catch(()=>{});</script>";
// Players that handle HLS themselves get the playlist directly; the library is used elsewhere. Its
// worker is switched off because the page's policy would not let a script start from a blob:
// address.
constexpr std::string_view kHlsScript =
    "<script src=\"hls.js\"></script><script>const v=document.querySelector('video');"
    "if(v.canPlayType('application/vnd.apple.mpegurl')){v.src='index.m3u8'}else if(Hls.isSupported())"
    "{const h=new Hls({enableWorker:false});h.loadSource('index.m3u8');h.attachMedia(v)}"
    "v.play().catch(()=>{});</script>";
constexpr std::string_view kPageTail = "</body></html>";

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kContentTypes{{
    {".m3u8", "application/vnd.apple.mpegurl"},
    {".mp4", "video/mp4"},
    {".js", "application/javascript"},
    {".html", "text/html; charset=utf-8"},
}};

}  // namespace

// For a total of 1000, "bytes=200-" gives 200 to 999, "bytes=200-5000" is cut to the same end, and
// "bytes=-300" gives the last 300 bytes, 700 to 999.
Result<ByteRange> parse_range(std::optional<std::string_view> value, std::uint64_t total) {
  // Must come first: total - 1 below would wrap around for an empty body.
  if (total == 0) return fail("Leere Datei.");
  if (!value) return ByteRange{0, total - 1, false};
  constexpr std::string_view kUnit = "bytes=";
  if (!value->starts_with(kUnit)) return fail("Ungültiger Bereich.");
  std::string_view spec = value->substr(kUnit.size());
  if (spec.find(',') != std::string_view::npos) return fail("Mehrere Bereiche nicht unterstützt.");
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return fail("Ungültiger Bereich.");
  std::string_view first = spec.substr(0, dash);
  std::string_view last = spec.substr(dash + 1);
  ByteRange range{0, total - 1, true};
  if (!first.empty()) {
    auto start = read_plus_digits<std::uint64_t>(first);
    if (!start) return fail("Ungültiger Bereich.");
    range.start = *start;
    if (!last.empty()) {
      auto end = read_plus_digits<std::uint64_t>(last);
      if (!end) return fail("Ungültiger Bereich.");
      range.end = std::min(*end, total - 1);
    }
  } else {
    auto length = read_plus_digits<std::uint64_t>(last);
    if (!length || *length == 0) return fail("Ungültiger Bereich.");
    // A suffix longer than the body means all of it; subtracting would wrap around.
    range.start = *length > total ? 0 : total - *length;
  }
  // Catches a start behind the last byte and a reversed range such as "bytes=500-400".
  // content_head relies on this when it computes the length.
  if (range.start >= total || range.end < range.start) return fail("Bereich außerhalb Datei.");
  return range;
}

std::string_view content_type_for(std::string_view name) {
  for (const auto& [ending, type] : kContentTypes)
    if (name.ends_with(ending)) return type;
  // Media parts ending in ".bin" get this type.
  return "application/octet-stream";
}

std::string offline_player_page(OfflineMode mode) {
  std::string page(kPageHead);
  page += mode == OfflineMode::hls ? kHlsScript : kMp4Script;
  page += kPageTail;
  return page;
}

// With no slash and no ".." in it, the name cannot lead out of the folder it is appended to.
bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

// Header names ignore case, so "RANGE" matches too. The length is compared first, which also keeps
// the index inside kRange.
bool is_range_header(std::string_view name) {
  constexpr std::string_view kRange = "range";
  if (name.size() != kRange.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kRange[i]) return false;
  }
  return true;
}

RequestHead parse_request_head(std::string_view text) {
  RequestHead head;
  std::size_t line_end = text.find("\r\n");
  // If there is no CR LF, line_end is npos and the whole text is the request line.
  std::string_view request_line = text.substr(0, line_end);
  // Method and target are the first two runs of non-space characters.
  std::string_view rest = trim(request_line);
  // Cuts the next word off and trims what remains, so the following call starts at a word. "GET
  // /a/player.html HTTP/1.1" yields "GET" and then "/a/player.html"; when nothing is left, the
  // result is empty.
  auto cut = [](std::string_view& from) {
    std::size_t i = 0;
    while (i < from.size() && !is_space(from[i])) ++i;
    std::string_view part = from.substr(0, i);
    from.remove_prefix(i);
    from = trim(from);
    return std::string(part);
  };
  head.method = cut(rest);
  head.target = cut(rest);
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    // Moves on before any continue below, so each pass handles a new line; npos makes this line
    // the last one.
    line_end = text.find("\r\n", start);
    std::string_view part = text.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    auto colon = part.find(':');
    if (colon == std::string_view::npos || !is_range_header(part.substr(0, colon))) continue;
    // The first value is kept and a further Range header just sets the flag, leaving the refusal
    // to the caller.
    if (head.range) {
      head.repeated_range = true;
      continue;
    }
    head.range = std::string(trim(part.substr(colon + 1)));
  }
  return head;
}

// Expects a range that parse_range accepted. For 700 to 999 of 1000 the length is 300 and the
// extra line reads "bytes 700-999/1000".
std::string content_head(std::string_view content_type, const ByteRange& range, std::uint64_t total) {
  std::string head = range.asked ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  head += "Content-Type: ";
  head += content_type;
  head += "\r\nContent-Length: " + std::to_string(range.end - range.start + 1);
  head += "\r\nAccept-Ranges: bytes\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\nConnection: close\r\n";
  if (range.asked)
    head += "Content-Range: bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" +
            std::to_string(total) + "\r\n";
  head += "\r\n";
  return head;
}

// The status is code and reason together, such as "404 Not Found". The extra line comes without
// its CR LF, which is added here.
std::string empty_response(std::string_view status, std::string_view extra) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Length: 0\r\nConnection: close\r\n";
  if (!extra.empty()) {
    out += extra;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace tovel::downloads

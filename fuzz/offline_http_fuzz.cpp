// The loopback media server's request head and Range readers, fed as the
// server feeds them: a received head that passed the UTF-8 check. The total
// size of the served file comes from the input's first byte.
#include <array>

#include "downloads/offline_http.hpp"
#include "fuzz_input.hpp"
#include "net/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovel::downloads;
  if (size == 0) return 0;
  static constexpr std::array<std::uint64_t, 4> kTotals{0, 1, 1000, ~std::uint64_t{0}};
  const std::uint64_t total = kTotals[data[0] % kTotals.size()];
  const std::string_view text = tovel::fuzz::as_text(data + 1, size - 1);
  if (!tovel::net::valid_utf8(text)) return 0;
  const RequestHead head = parse_request_head(text);
  (void)is_safe_file_name(head.target);
  (void)content_type_for(head.target);
  std::optional<std::string_view> range;
  if (head.range) range = *head.range;
  if (const auto chosen = parse_range(range, total)) {
    if (chosen->asked && (chosen->start > chosen->end || chosen->end >= total))
      tovel::fuzz::property_failed("range outside the file", text);
    (void)content_head("video/mp4", *chosen, total);
  }
  (void)parse_range(text, total);
  return 0;
}

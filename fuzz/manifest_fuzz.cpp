// The release manifest reader (as the updater parses a served manifest) and
// the version ordering. Input: a manifest, or two versions separated by 0x1F.
#include "fuzz_input.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovel::updater;
  const std::string_view text = tovel::fuzz::as_text(data, size);
  const auto fields = tovel::fuzz::split_fields(text, 2);
  // Two fields mean the input held the separator; anything else is read as a manifest.
  if (fields.size() == 2) {
    const auto a = parse_version(fields[0]);
    const auto b = parse_version(fields[1]);
    if (a && b) {
      // Comparing both ways shows whether swapping the arguments flips the sign: 1.2.0 against
      // 1.3.0 must give less one way and greater the other, and equality must hold both ways.
      const auto ab = compare_versions(*a, *b);
      const auto ba = compare_versions(*b, *a);
      if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) tovel::fuzz::property_failed("ordering not antisymmetric", text);
      if (compare_versions(*a, *a) != 0) tovel::fuzz::property_failed("ordering not reflexive", text);
    }
    return 0;
  }
  (void)parse_version(text);
  // With exceptions switched off, malformed text comes back as a discarded value, so it ends the
  // run here instead of throwing.
  const tovel::Json manifest = tovel::Json::parse(text, nullptr, false);
  if (manifest.is_discarded()) return 0;
  (void)expected_update_size(manifest);
  const auto entry = read_manifest(manifest, kPlatformKey);
  if (!entry) return 0;
  (void)parse_version(entry->version);
  if (const auto url = tovel::net::parse_url(entry->url))
    (void)update_release_answer({entry->version, entry->notes, *url, entry->signature, manifest}).dump();
  return 0;
}

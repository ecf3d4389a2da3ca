// The strict JSON reader (duplicate keys refused) and the bank validation over
// every value it accepts, as the bank store reads a bank file.
#include "fuzz_input.hpp"
#include "profile/bank_rules.hpp"
#include "profile/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovel::fuzz::as_text(data, size);
  const auto read = tovel::profile::read_strict_json(text);
  const auto plain = tovel::profile::parse_strict_json(text);
  if (read.has_value() != plain.has_value()) tovel::fuzz::property_failed("the two readers disagree", text);
  if (!read) return 0;
  // What the strict reader accepts, a plain parse reads to the same value.
  const tovel::Json loose = tovel::Json::parse(text, nullptr, false);
  if (loose.is_discarded() || loose != *read) tovel::fuzz::property_failed("strict and plain values differ", text);
  const tovel::Json& value = *read;
  (void)tovel::profile::validate_bank(value, "guest");
  if (value.is_object() && value.contains("profileKey") && value["profileKey"].is_string())
    (void)tovel::profile::validate_bank(value, value["profileKey"].get_ref<const std::string&>());
  (void)tovel::profile::validate_library_entry(value);
  (void)tovel::profile::validate_progress_entry(value);
  (void)tovel::profile::validate_bank_settings(value);
  (void)tovel::profile::validate_bank_events(value);
  (void)tovel::profile::check_clean_string(value, 64);
  if (value.is_string()) (void)tovel::profile::check_profile_key(value.get_ref<const std::string&>());
  return 0;
}

// A message of a web page to the command bridge: the strict reader as the
// window shell applies it (an argument named twice is kept as unreadable),
// then the argument decoding of the named command with that command's own
// argument readers.
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "fuzz_input.hpp"
#include "profile/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = tovel::fuzz::as_text(data, size);
  tovel::Json request;
  std::map<std::string, std::string, std::less<>> unreadable;
  if (auto strict = tovel::profile::read_strict_json(raw)) {
    request = std::move(*strict);
  } else if (const auto& path = strict.error().duplicate_path; path.size() >= 2 && path[0] == "args") {
    request = tovel::Json::parse(raw, nullptr, false);
    unreadable.emplace(path[1], strict.error().text);
  }
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) return 0;
  const tovel::Json args = request.contains("args") ? request["args"] : tovel::Json::object();
  if (const auto* spec = tovel::find_command(request["command"].get_ref<const std::string&>())) {
    if (const auto decoded = tovel::decode_arguments(*spec, args, unreadable)) (void)decoded->dump();
  }
  return 0;
}

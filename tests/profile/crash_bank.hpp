#pragma once
// The banks the crash writer writes, so the test can tell which one it finds.
#include <cstdint>
#include <string>

#include "app/result.hpp"

namespace tovel::profile::test {

// About `entries` × 20 kB, every byte depending on the revision.
inline Json crash_bank(std::uint64_t revision, int entries) {
  Json library = Json::array();
  for (int i = 0; i < entries; ++i) {
    library.push_back({{"id", "aniworld:t" + std::to_string(i)},
                       {"title", "T"},
                       {"refs", Json::object()},
                       {"description", std::string(20000, static_cast<char>('a' + revision % 26))}});
  }
  return Json{{"profile_key", "guest"}, {"device_id", "crash"},    {"library", library},
              {"progress", Json::object()}, {"settings", Json::object()}, {"events", Json::array()},
              {"local_revision", revision}};
}

}  // namespace tovel::profile::test

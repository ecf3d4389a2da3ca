// profile-bench [ROUNDS]: writes and reads back a 1 MiB and a 32 MiB bank
// through the store, beside the floor measured in the same run: parse +
// serialise + write + fsync + rename + read-back and parse of the same bytes,
// without validation, lock or revision rule. The store also flushes the folder
// after its rename; the floor does not, so that flush counts against the store.
// A second, tighter floor reads back with the store's own strict reader (the
// library's parse being the slower of the two), so only the checks remain
// between it and the store.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "profile/bank_store.hpp"
#include "profile/strict_json.hpp"

namespace {

namespace fs = std::filesystem;
using tovel::Json;
using Clock = std::chrono::steady_clock;

Json library_entry(int i) {
  return Json{{"id", "aniworld:title-" + std::to_string(i)},
              {"title", "Titel Nummer " + std::to_string(i)},
              {"cover", "https://img.example/covers/" + std::to_string(i) + ".jpg?format=webp"},
              {"description", std::string(600, 'x')},
              {"refs", {{"aniworld", "title-" + std::to_string(i)}, {"aniwatch", "https://aw.example/t-" + std::to_string(i)}}},
              {"media_type", "anime"},
              {"mal_id", 1000 + i},
              {"year", "2019"},
              {"genres", {"Action", "Abenteuer", "Fantasy"}},
              {"audio_available", {"de", "en"}}};
}

Json progress_entry(int i) {
  return Json{{"anime_id", "aniworld:title-" + std::to_string(i % 997)}, {"season", 1 + i % 5}, {"episode", 1 + i % 24},
              {"position", 611.25 + i}, {"duration", 1440.5}, {"audio", "de"}, {"completed", i % 3 == 0},
              {"updated_at", 1700000000000LL + i}};
}

// A bank of about `target` bytes: titles, progress and journal events in the
// proportions a long-used profile has.
Json make_bank(std::size_t target, std::uint64_t revision) {
  Json bank{{"profile_key", "guest"}, {"device_id", "5b1c2f9e-0000-4000-8000-000000000000"},
            {"library", Json::array()}, {"progress", Json::object()}, {"settings", {{"audio", "de"}, {"accent", "mint"}}},
            {"events", Json::array()}, {"saved_at", 1700000000000LL}, {"local_revision", revision}};
  const std::size_t per_round = library_entry(0).dump().size() + 4 * (progress_entry(0).dump().size() + 40) +
                                (progress_entry(0).dump().size() + 120);
  const int rounds = static_cast<int>((target - 400) / per_round);
  for (int i = 0; i < rounds && i < 20000; ++i) {
    bank["library"].push_back(library_entry(i));
    for (int k = 0; k < 4; ++k) bank["progress"]["aniworld:title-" + std::to_string(i) + ":1:" + std::to_string(k)] = progress_entry(i * 4 + k);
    bank["events"].push_back({{"id", "ev-" + std::to_string(i)}, {"kind", "progress"}, {"key", "k" + std::to_string(i)},
                              {"created_at", 1700000000000LL + i}, {"data", progress_entry(i)}});
  }
  return bank;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double floor_run(const std::string& text, const fs::path& folder, bool read_back_with_store_reader) {
  const auto start = Clock::now();
  Json value = Json::parse(text);
  const std::string bytes = value.dump();
  const fs::path temp = folder / ".floor.tmp", target = folder / "floor.json";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) std::abort();
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) std::abort();
  std::ifstream in(target, std::ios::binary);
  std::ostringstream back;
  back << in.rdbuf();
  Json reread = read_back_with_store_reader ? *tovel::profile::parse_strict_json(back.str()) : Json::parse(back.str());
  if (reread.size() != value.size()) std::abort();
  return seconds_since(start);
}

// What the command does with the same text: the bridge's parse, then the store's
// write (which reads and checks the stored bank first) and a read.
double store_run(const std::string& text) {
  const auto start = Clock::now();
  Json value = Json::parse(text);
  auto written = tovel::profile::write_bank_blocking("guest", value);
  if (!written) {
    std::fprintf(stderr, "write failed: %s\n", written.error().c_str());
    std::exit(1);
  }
  auto read = tovel::profile::read_bank_blocking("guest");
  if (!read || read->is_null()) std::exit(1);
  return seconds_since(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char pattern[] = "/tmp/tovel-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  auto folder = tovel::profile::bank_dir();
  if (!folder) return 1;

  std::uint64_t revision = 1;
  for (const std::size_t size : {std::size_t(1) << 20, tovel::profile::kMaxBankBytes - 64 * 1024}) {
    // The stored bank the first measured write replaces.
    const std::string seed = make_bank(size, revision++).dump();
    store_run(seed);
    std::vector<double> floors, tight_floors, stores;
    std::size_t bytes = 0;
    for (int r = 0; r < rounds; ++r) {
      const std::string text = make_bank(size, revision++).dump();
      bytes = text.size();
      floors.push_back(floor_run(text, *folder, false));
      tight_floors.push_back(floor_run(text, *folder, true));
      stores.push_back(store_run(text));
    }
    const double f = median(floors), t = median(tight_floors), s = median(stores);
    std::printf("bank %9zu bytes: store %8.1f ms, floor %8.1f ms, ratio %.2f (goal <= 1.50); "
                "tight floor %8.1f ms, ratio %.2f\n",
                bytes, s * 1000, f * 1000, s / f, t * 1000, s / t);
  }
  fs::remove_all(root);
  return 0;
}

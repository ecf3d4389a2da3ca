/*
 * Gives each test a fresh folder under /tmp and points XDG_DATA_HOME at it, so the store works
 * there and not in the user's data; TearDown deletes it. The path helpers all derive from root_,
 * which is empty until SetUp has run. The free functions build a bank and write or inspect files
 * at such paths.
 */
#pragma once
// A temporary XDG data folder for one test and a small valid bank.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/result.hpp"

namespace tovel::profile::test {

inline const std::string kGuestFile = "84983c60f7daadc1cb8698621f802c0d9f9a3c3c295c810748fb048115c186ec.json";

inline Json small_bank(std::uint64_t revision, const std::string& key = "guest") {
  return Json{{"profile_key", key},
              {"device_id", "d-1"},
              {"library", {{{"id", "aniworld:x"}, {"title", "X"}, {"refs", {{"aniworld", "x"}}}}}},
              {"progress", Json::object()},
              {"settings", {{"audio", "de"}}},
              {"events", Json::array()},
              {"local_revision", revision}};
}

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X in place.
    char pattern[] = "/tmp/tovel-profile-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path app_folder() const { return root_ / "dev.tovel.player"; }
  std::filesystem::path banks() const { return app_folder() / "profile-banks"; }
  std::filesystem::path guest_file() const { return banks() / kGuestFile; }

  std::filesystem::path root_;
};

// lstat describes a link itself, not its target; the mask drops the file type and keeps the
// permission bits.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

}  // namespace tovel::profile::test

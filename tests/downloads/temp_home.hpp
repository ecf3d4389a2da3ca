/*
 * Test fixture that gives each test its own temporary folder and points XDG_DATA_HOME into it, so
 * code reading that variable works there, while data() names the application folder expected below
 * it.
 */
#pragma once
// A fresh XDG data folder per test, removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace tovel::testing {

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/tovel-downloads-XXXXXX";
    base_ = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  std::filesystem::path data() const { return base_ / "data" / "dev.tovel.player"; }
  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path base_;
};

}  // namespace tovel::testing

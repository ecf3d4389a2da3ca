#pragma once
// The release key of the updater, for test binaries only (the shipped program
// links src/updater/seam_off.cpp). While a TestReleaseKey lives, release
// signatures are checked against its key instead of the build's. tovel-invoke
// (and any test binary) also reads, on every check:
//   TOVEL_FIXTURE_UPDATE_PUBKEY=<base64 of a minisign public-key file>
// The update host itself is reached through the network seam (net_seam.hpp).
#include <string>

namespace tovel::testing {

class TestReleaseKey {
 public:
  explicit TestReleaseKey(std::string pubkey);
  ~TestReleaseKey();
  TestReleaseKey(const TestReleaseKey&) = delete;
  TestReleaseKey& operator=(const TestReleaseKey&) = delete;
};

}  // namespace tovel::testing

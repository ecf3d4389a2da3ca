#pragma once
// Link-time seam for the release key, beside the network's (net/test_seam.hpp).
// The shipped program links seam_off.cpp: the build's own key is the only one.
// Test executables and tovel-invoke link tests/support/update_seam.cpp, where a
// test supplies a key it made itself (tests/support/update_seam.hpp). Any thread.
#include <optional>
#include <string>

namespace tovel::updater::seam {

// Base64 of a minisign public-key file that replaces the configured one.
std::optional<std::string> release_pubkey();

}  // namespace tovel::updater::seam

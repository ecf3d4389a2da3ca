// The test side of the release-key seam (src/updater/test_seam.hpp).
#include "support/update_seam.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "updater/test_seam.hpp"

namespace tovel {
namespace {

// Holds one key for the whole process; the mutex guards it against lookups from other threads.
struct KeySlot {
  std::mutex mutex;
  std::optional<std::string> pubkey;
};

KeySlot& slot() {
  static KeySlot instance;
  return instance;
}

}  // namespace

namespace updater::seam {

// The key of a living TestReleaseKey goes before the environment variable, and an empty variable
// counts as unset.
std::optional<std::string> release_pubkey() {
  {
    auto& key = slot();
    std::lock_guard lock(key.mutex);
    if (key.pubkey) return key.pubkey;
  }
  if (const char* value = std::getenv("TOVEL_FIXTURE_UPDATE_PUBKEY"); value && *value) return std::string(value);
  return std::nullopt;
}

}  // namespace updater::seam

namespace testing {

TestReleaseKey::TestReleaseKey(std::string pubkey) {
  auto& key = slot();
  std::lock_guard lock(key.mutex);
  key.pubkey = std::move(pubkey);
}

// Empties the slot and does not bring back a key that an earlier object had set.
TestReleaseKey::~TestReleaseKey() {
  auto& key = slot();
  std::lock_guard lock(key.mutex);
  key.pubkey.reset();
}

}  // namespace testing
}  // namespace tovel

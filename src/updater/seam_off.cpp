// The shipped program's side of the release-key seam: the configured key only.
#include "updater/test_seam.hpp"

namespace tovel::updater::seam {

std::optional<std::string> release_pubkey() { return std::nullopt; }

}  // namespace tovel::updater::seam

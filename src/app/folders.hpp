#pragma once
// The application's per-user folders: $XDG_DATA_HOME/dev.tovel.player and
// $XDG_CACHE_HOME/dev.tovel.player (with the XDG defaults under $HOME).
// Read from the environment at each call, never cached.
#include <filesystem>
#include <optional>

namespace tovel {

std::optional<std::filesystem::path> data_folder();
std::optional<std::filesystem::path> cache_folder();

}  // namespace tovel

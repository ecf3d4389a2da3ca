/*
 * Both folders share one lookup that only builds a path and creates nothing: an absolute XDG
 * variable wins, then an absolute HOME with the default subfolder, and without either the answer
 * is empty.
 */
#include "app/folders.hpp"

#include <cstdlib>

namespace tovel {
namespace {

constexpr const char* kAppFolder = "dev.tovel.player";

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
  // A relative or empty value counts as unset, so HOME decides.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value) / kAppFolder;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::filesystem::path(home) / fallback / kAppFolder;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> cache_folder() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

}  // namespace tovel

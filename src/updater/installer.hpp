#pragma once
// Starting a verified setup file. Blocking pool.
#include <filesystem>
#include <string_view>

#include "app/result.hpp"

namespace tovel::updater {

// Writes `bytes` to a new file in `folder` (created exclusively, mode 0700),
// reads it back to be sure it holds exactly them, and starts it in a new
// session with standard input and output on /dev/null and the arguments
// "--mode=" + install mode and "--wait-pid=" + this process id, so that it can
// wait for the application to end. The file is named "tovel-update-…", so a
// later download removes it.
Result<void> start_installer(std::string_view bytes, const std::filesystem::path& folder, std::string_view install_mode);

}  // namespace tovel::updater

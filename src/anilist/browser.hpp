#pragma once
// Opening an address in the user's default browser.
#include <chrono>
#include <functional>
#include <string>

#include "app/result.hpp"
#include "app/runtime.hpp"

namespace tovel::anilist {

inline constexpr const char* kBrowserFailed = "Browser konnte nicht geöffnet werden.";
inline constexpr const char* kBrowserCrashed = "Browser-Aufruf fehlgeschlagen.";
inline constexpr const char* kBrowserTooSlow = "Browser-Aufruf hat zu lange gedauert.";

using Launcher = std::function<Result<void>(const std::string& url)>;

// GIO's default handler for the address's scheme. Blocks; blocking pool.
Result<void> launch_default_browser(const std::string& url);

// Runs `launch` on the blocking pool and calls `done` exactly once, from a pool
// thread: with its result, or with "Browser-Aufruf hat zu lange gedauert." when
// it has not returned within `limit`. A slow launch is left to finish on its own:
// the browser it starts is never killed.
void open_in_browser(Runtime& runtime, std::string url, Launcher launch, std::chrono::milliseconds limit,
                     std::function<void(Result<void>)> done);

}  // namespace tovel::anilist

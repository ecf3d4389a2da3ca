#pragma once
// The set-up step, the policies of the main web view and the answer to a
// second start. All run on the main thread (the window shell calls them).
#include <optional>
#include <string>
#include <string_view>

#include "app/application.hpp"
#include "app/result.hpp"

namespace tovel {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kMainTitle = "Tovel";

// Starts the player tick, creates the main window with its web view showing the
// stored "index.html" and starts the self-test tasks whose variables are set.
// Answers the first error met.
Result<void> setup_app(Application& app);

// True only for addresses of the application's own asset origin.
bool allow_main_navigation(std::string_view url);

// Refuses every new window; the address is dropped.
bool deny_new_window(std::string_view url);

// Restores the main window if minimised and focuses it; nothing without one.
void focus_main_window(Application& app);

// The value of a self-test variable when it is present and valid UTF-8.
std::optional<std::string> test_variable(const char* name);

// True when `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);

}  // namespace tovel

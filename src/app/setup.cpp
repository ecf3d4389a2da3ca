/*
 * Brings up the main window: the player tick is started, the window is created, and a web view is
 * laid over its whole inner area. The view comes after the window because its size is read from
 * it. A failed shell call returns at once, so the self-test tasks start only when window and view
 * exist. The other functions are the policies hooked into that view, the focus request and the
 * checked reading of test variables.
 */
#include "app/setup.hpp"

#include <cstdint>
#include <cstdlib>

#include "context/access_rules.hpp"
#include "player/lifecycle.hpp"
#include "qa/harness.hpp"

namespace tovel {

// The lead byte gives the number of continuation bytes and the first payload bits; each
// continuation byte adds six more. E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC. Empty
// text is valid.
bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    size_t extra = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // The range starts at C2 because C0 and C1 could only begin overlong forms of ASCII.
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // Refuses a sequence cut off by the end of the text before its bytes are read: with extra 2 at
    // i = 0, n must be at least 3.
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

std::optional<std::string> test_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool allow_main_navigation(std::string_view url) { return context::is_app_origin(url); }

bool deny_new_window(std::string_view) { return false; }

void focus_main_window(Application& app) {
  auto& shell = app.shell();
  if (!shell.has_window(kMainLabel)) return;
  (void)shell.unminimise(kMainLabel);
  (void)shell.focus_window(kMainLabel);
}

Result<void> setup_app(Application& app) {
  // The task holds a reference, so the Application must outlive it.
  app.runtime().spawn([&app] { player::sleep_timer_tick(app); });

  auto& shell = app.shell();
  if (auto made = shell.create_window({kMainLabel, kMainTitle, {1440, 950}, {800, 600}}); !made) return made;

  shell::WebViewSpec view;
  view.label = kMainLabel;
  view.url = std::string(context::kAssetOrigin) + "/index.html";
  view.hooks.allow_navigation = allow_main_navigation;
  view.hooks.allow_new_window = deny_new_window;

  auto size = shell.inner_size(kMainLabel);
  if (!size) return fail(size.error());
  if (auto added = shell.add_web_view(kMainLabel, std::move(view), {0, 0}, *size); !added) return added;

  if (auto path = test_variable("TOVEL_TEST_UI_LOG"))
    app.runtime().spawn([&app, path = std::move(*path)]() mutable { qa::run_ui_probe(app, std::move(path)); });
  if (auto url = test_variable("TOVEL_TEST_FIXTURE_URL"))
    app.runtime().spawn([&app, url = std::move(*url)]() mutable { qa::run_native_fixture(app, std::move(url)); });
  return {};
}

}  // namespace tovel

#pragma once
// What the application asks of the window shell. The desktop implementation
// (GTK 4 + WebKitGTK) and the headless one used by tests and tovel-invoke both
// provide it; nothing outside src/shell sees a toolkit type.
//
// Threads: post_main, emit and exit may be called from any thread; every other
// member runs on the main thread only (tasks reach them through post_main).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "shell/request_filter.hpp"

namespace tovel::shell {

// One call of a command from a web view, after the access rules let it through.
struct CommandCall {
  std::string command;
  Json args;
  std::string label;  // of the calling web view, bound natively
  // Answers the call exactly once; may be called from any thread.
  std::function<void(CommandResult)> respond;
  // Arguments that the bridge's strict reader refused (a key named twice in
  // them), with its text; the dispatcher answers them with its argument error.
  std::map<std::string, std::string, std::less<>> unreadable_args = {};
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// Sizes in logical pixels; the window shows itself when created.
struct WindowSpec {
  std::string label;
  std::string title;
  Size inner_size;
  Size min_inner_size;
};

enum class WindowEventKind { resized, close_requested };

struct WindowEvent {
  WindowEventKind kind;
  Size inner_size;  // physical pixels, for resized
};

// Answers true to cancel a close request; ignored for other events. Main thread.
using WindowEventHandler = std::function<bool(std::string_view window_label, const WindowEvent& event)>;

enum class LoadEvent { started, redirected, committed, finished };

// Hooks of one web view, all called on the main thread. A missing hook allows,
// except for new windows, which are then refused.
struct WebViewHooks {
  std::function<void(std::string_view label, LoadEvent event)> on_page_load;
  // Every navigation of the view and of its frames (the toolkit has no main-frame flag).
  std::function<bool(std::string_view url)> allow_navigation;
  // The answer to a main-frame navigation (its main resource); a refused one is
  // ignored and the page stays.
  std::function<bool(std::string_view url)> allow_main_response;
  // window.open, links and forms with a target. The shell never opens a page
  // window: a request the hook allows is loaded in the same view instead.
  std::function<bool(std::string_view url)> allow_new_window;
  // A refused download is cancelled before anything is written; an allowed one
  // goes to the user's download folder.
  std::function<bool(std::string_view url)> allow_download;
};

// Command messages of a view longer than `bytes` are refused with `refusal` before they are read.
struct MessageLimit {
  std::size_t bytes = 0;
  std::string refusal;
};

struct WebViewSpec {
  std::string label;
  std::string url;  // the start address
  // Injected into every frame at document start, before the page's own scripts, in order.
  std::vector<std::string> init_scripts;
  WebViewHooks hooks;
  bool autoplay = false;     // media may start without a user gesture, with sound
  // A page of another site: its dialogs are answered unseen (alert dismissed,
  // confirm false, prompt null, leaving confirmed), and print, permission,
  // page fullscreen, notification and file-chooser requests are refused.
  bool remote_page = false;
  std::optional<MessageLimit> message_limit;
  bool transparent = false;  // the page below shows through where this page draws nothing
};

// The completion value as JSON text ("null" for undefined), or the error text.
using EvalCallback = std::function<void(Result<std::string>)>;

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs `work` on the main thread, later (never inline). Any thread.
  virtual void post_main(std::function<void()> work) = 0;
  // Sends an event to the web view with this label, to the listeners its page
  // registered. Only enqueues it for the main thread and never waits, so it is
  // safe under any lock. Any thread.
  virtual void emit(std::string_view label, std::string_view event, Json payload) = 0;
  // Ends the event loop and the process with this code. Any thread.
  virtual void exit(int code) = 0;

  // Windows (main thread).
  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Result<std::string> window_title(std::string_view label) const = 0;
  virtual Result<void> set_window_title(std::string_view label, std::string_view title) = 0;
  // The client area in physical pixels.
  virtual Result<Size> inner_size(std::string_view label) const = 0;
  virtual Result<void> set_inner_size(std::string_view label, Size physical) = 0;
  virtual Result<double> scale_factor(std::string_view label) const = 0;
  virtual Result<bool> is_fullscreen(std::string_view label) const = 0;
  virtual Result<void> set_fullscreen(std::string_view label, bool fullscreen) = 0;
  virtual Result<bool> is_minimised(std::string_view label) const = 0;
  virtual Result<void> unminimise(std::string_view label) = 0;
  virtual Result<void> focus_window(std::string_view label) = 0;
  // Asks the window to close as its close button would; the window-event handler
  // may cancel it. Closing the last window ends the application.
  virtual Result<void> request_close(std::string_view label) = 0;
  // Installed once at start-up; receives the events of every window.
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;

  // Web views (main thread). Labels are unique across the application.
  // Adds a child web view at `position` with `size` (physical pixels); a view at
  // (0,0) with the window's inner size follows the window's size from then on.
  virtual Result<void> add_web_view(std::string_view window_label, WebViewSpec spec, Point position,
                                    Size size) = 0;
  virtual std::vector<std::string> web_view_labels() const = 0;
  virtual bool has_web_view(std::string_view label) const = 0;
  virtual Result<void> set_web_view_bounds(std::string_view label, Point position, Size size) = 0;
  virtual Result<void> show_web_view(std::string_view label) = 0;
  virtual Result<void> hide_web_view(std::string_view label) = 0;
  virtual Result<void> focus_web_view(std::string_view label) = 0;
  // Closes the view and removes it from the registry.
  virtual Result<void> close_web_view(std::string_view label) = 0;
  virtual Result<void> navigate(std::string_view label, std::string_view url) = 0;
  virtual Result<std::string> current_url(std::string_view label) const = 0;
  // Evaluates a script in the view's top document. `done` runs exactly once; an
  // evaluation that the page does not complete within 10 s answers an error.
  virtual Result<void> evaluate(std::string_view label, std::string_view script, EvalCallback done) = 0;
  // Runs `body` as the body of an async function (await allowed) with `args`
  // (an object) bound by name, and answers its settled value (within 10 s, as above).
  virtual Result<void> call_async(std::string_view label, std::string_view body, const Json& args,
                                  EvalCallback done) = 0;
  // Answers matching resource requests of the view with an empty resource from
  // now on; `done` reports whether the filter is in place.
  virtual Result<void> set_request_filter(std::string_view label, RequestFilter filter,
                                          std::function<void(Result<void>)> done) = 0;
  // Saves the view's visible area as a PNG file at `path` (the desktop test driver's
  // screenshots); `done` runs exactly once on the main thread.
  virtual Result<void> snapshot(std::string_view label, std::string path,
                                std::function<void(Result<void>)> done) = 0;
};

}  // namespace tovel::shell

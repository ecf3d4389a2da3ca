#pragma once
// A shell without windows: a main-thread work queue that the owner drives, and
// windows and web views kept as plain records (no pages run). Used by
// tovel-invoke and the native tests in place of the desktop shell.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "shell/shell.hpp"

namespace tovel::shell {

class HeadlessShell final : public Shell {
 public:
  using EventObserver = std::function<void(std::string_view label, std::string_view event, const Json& payload)>;

  void post_main(std::function<void()> work) override;
  void emit(std::string_view label, std::string_view event, Json payload) override;
  void exit(int code) override;

  Result<void> create_window(const WindowSpec& spec) override;
  std::vector<std::string> window_labels() const override;
  bool has_window(std::string_view label) const override;
  Result<std::string> window_title(std::string_view label) const override;
  Result<void> set_window_title(std::string_view label, std::string_view title) override;
  Result<Size> inner_size(std::string_view label) const override;
  Result<void> set_inner_size(std::string_view label, Size physical) override;
  Result<double> scale_factor(std::string_view label) const override;
  Result<bool> is_fullscreen(std::string_view label) const override;
  Result<void> set_fullscreen(std::string_view label, bool fullscreen) override;
  Result<bool> is_minimised(std::string_view label) const override;
  Result<void> unminimise(std::string_view label) override;
  Result<void> focus_window(std::string_view label) override;
  Result<void> request_close(std::string_view label) override;
  void set_window_event_handler(WindowEventHandler handler) override { window_events_ = std::move(handler); }

  Result<void> add_web_view(std::string_view window_label, WebViewSpec spec, Point position, Size size) override;
  std::vector<std::string> web_view_labels() const override;
  bool has_web_view(std::string_view label) const override;
  Result<void> set_web_view_bounds(std::string_view label, Point position, Size size) override;
  Result<void> show_web_view(std::string_view label) override;
  Result<void> hide_web_view(std::string_view label) override;
  Result<void> focus_web_view(std::string_view label) override;
  Result<void> close_web_view(std::string_view label) override;
  Result<void> navigate(std::string_view label, std::string_view url) override;
  Result<std::string> current_url(std::string_view label) const override;
  Result<void> evaluate(std::string_view label, std::string_view script, EvalCallback done) override;
  Result<void> call_async(std::string_view label, std::string_view body, const Json& args,
                          EvalCallback done) override;
  Result<void> set_request_filter(std::string_view label, RequestFilter filter,
                                  std::function<void(Result<void>)> done) override;
  Result<void> snapshot(std::string_view label, std::string path, std::function<void(Result<void>)> done) override;

  // Observes events on the main thread, in the order sent.
  void set_event_observer(EventObserver observer) { observer_ = std::move(observer); }

  // Main thread: runs queued work until `done` holds, exit() was called or `limit` passed.
  // Answers whether `done` held.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Main thread: runs what is queued now.
  void drain();

  std::optional<int> exit_code() const;

  // Main thread: delivers a window event as the desktop shell would; answers whether it was cancelled.
  bool send_window_event(std::string_view label, const WindowEvent& event);

  struct WindowRecord {
    WindowSpec spec;
    Size inner;  // physical
    bool fullscreen = false;
    bool minimised = false;
  };
  struct WebViewRecord {
    std::string window;
    WebViewSpec spec;
    std::string url;
    Point position;
    Size size;
    bool visible = true;
    std::optional<RequestFilter> filter;
    std::vector<std::string> evaluations;  // the scripts evaluated in it, in order
  };
  // Main thread: the records, for tests.
  const WindowRecord* window(std::string_view label) const;
  const WebViewRecord* web_view(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  EventObserver observer_;
  WindowEventHandler window_events_;
  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::map<std::string, WebViewRecord, std::less<>> views_;
};

}  // namespace tovel::shell

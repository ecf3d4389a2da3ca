/*
 * Stands in for a desktop shell without a display: windows and web views are plain records in two
 * maps, and operations on them read or change those records or report an unknown label as a
 * failure. Work meant for the main thread goes into a queue, and nothing in it runs until drain or
 * run_until is called. Events and completion callbacks take the same path, so a caller must pump
 * the queue to see them. The mutex guards the queue and the exit code; the window and web view
 * maps are used without it.
 */
#include "shell/headless_shell.hpp"

#include <algorithm>

namespace tovel::shell {

void HeadlessShell::post_main(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  // Notified after the lock is released, so that a woken run_until does not at once block on the
  // mutex.
  wake_.notify_all();
}

void HeadlessShell::emit(std::string_view label, std::string_view event, Json payload) {
  // The label and event are copied into strings because the views may no longer be valid when the
  // queue is drained. The observer is looked up at that later moment, so one set after emit but
  // before the drain still gets the event.
  post_main([this, label = std::string(label), event = std::string(event), payload = std::move(payload)] {
    if (observer_) observer_(label, event, payload);
  });
}

void HeadlessShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code wins: exit(2) followed by exit(0) leaves 2. Queued work is not dropped.
    if (!exit_code_) exit_code_ = code;
  }
  wake_.notify_all();
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// Runs work in posting order until the queue is empty, including work that is posted by the work
// itself.
void HeadlessShell::drain() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called without the lock, since work may call post_main or exit, which take the same mutex.
    work();
  }
}

// Pumps the queue until the condition holds, an exit code is set or the time is up. The limit is
// looked at between drains and does not interrupt running work.
bool HeadlessShell::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    drain();
    // Tested before the exit code, so work that both meets the condition and calls exit still
    // yields true.
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (exit_code_) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      // One last test, made without the lock so that the condition may itself call exit_code or
      // post_main.
      return done();
    }
    // Short slices, so that conditions changed off the main thread are seen too.
    if (queue_.empty()) wake_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace tovel::shell

namespace tovel::shell {
namespace {

std::string no_window(std::string_view label) { return "Fenster „" + std::string(label) + "“ nicht gefunden."; }
std::string no_view(std::string_view label) { return "Webansicht „" + std::string(label) + "“ nicht gefunden."; }

}  // namespace

const HeadlessShell::WindowRecord* HeadlessShell::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const HeadlessShell::WebViewRecord* HeadlessShell::web_view(std::string_view label) const {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : &it->second;
}

// A resize is stored before the handler runs, so the handler already reads the new size. It is
// taken as given, without the minimum that set_inner_size applies. The result is the handler's
// answer, or false if there is no handler.
bool HeadlessShell::send_window_event(std::string_view label, const WindowEvent& event) {
  if (event.kind == WindowEventKind::resized)
    if (auto it = windows_.find(label); it != windows_.end()) it->second.inner = event.inner_size;
  return window_events_ && window_events_(label, event);
}

Result<void> HeadlessShell::create_window(const WindowSpec& spec) {
  if (windows_.contains(spec.label)) return fail("Fenster „" + spec.label + "“ gibt es schon.");
  windows_.emplace(spec.label, WindowRecord{spec, spec.inner_size});
  return {};
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, record] : windows_) out.push_back(label);
  return out;
}

bool HeadlessShell::has_window(std::string_view label) const { return window(label) != nullptr; }

Result<std::string> HeadlessShell::window_title(std::string_view label) const {
  if (auto* record = window(label)) return record->spec.title;
  return fail(no_window(label));
}

Result<void> HeadlessShell::set_window_title(std::string_view label, std::string_view title) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  // The record's spec is live state: the title is kept there and not in a separate field.
  it->second.spec.title = std::string(title);
  return {};
}

Result<Size> HeadlessShell::inner_size(std::string_view label) const {
  if (auto* record = window(label)) return record->inner;
  return fail(no_window(label));
}

Result<void> HeadlessShell::set_inner_size(std::string_view label, Size physical) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  // Each side is raised to its minimum separately: with a minimum of 400 x 300, a request for 200
  // x 500 gives 400 x 500. No resized event is sent.
  it->second.inner = {std::max(physical.width, it->second.spec.min_inner_size.width),
                      std::max(physical.height, it->second.spec.min_inner_size.height)};
  return {};
}

Result<double> HeadlessShell::scale_factor(std::string_view label) const {
  if (window(label)) return 1.0;
  return fail(no_window(label));
}

Result<bool> HeadlessShell::is_fullscreen(std::string_view label) const {
  if (auto* record = window(label)) return record->fullscreen;
  return fail(no_window(label));
}

Result<void> HeadlessShell::set_fullscreen(std::string_view label, bool fullscreen) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.fullscreen = fullscreen;
  return {};
}

Result<bool> HeadlessShell::is_minimised(std::string_view label) const {
  if (auto* record = window(label)) return record->minimised;
  return fail(no_window(label));
}

Result<void> HeadlessShell::unminimise(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.minimised = false;
  return {};
}

Result<void> HeadlessShell::focus_window(std::string_view label) {
  if (window(label)) return {};
  return fail(no_window(label));
}

Result<void> HeadlessShell::request_close(std::string_view label) {
  if (!window(label)) return fail(no_window(label));
  // A handler that returns true keeps the window open, and the call still counts as a success.
  // Callers who need to know whether it closed must ask has_window.
  if (window_events_ && window_events_(label, {WindowEventKind::close_requested, {}})) return {};
  // The window's web views go with it, so that no record names a window that is gone.
  std::erase_if(views_, [&](const auto& entry) { return entry.second.window == label; });
  windows_.erase(windows_.find(label));
  return {};
}

Result<void> HeadlessShell::add_web_view(std::string_view window_label, WebViewSpec spec, Point position, Size size) {
  if (!window(window_label)) return fail(no_window(window_label));
  if (views_.contains(spec.label)) return fail("Webansicht „" + spec.label + "“ gibt es schon.");
  // Label and address are copied first because the spec is moved into the record. The record's own
  // url then follows navigate, while the one in the spec stays as created.
  std::string label = spec.label;
  std::string url = spec.url;
  views_.emplace(label, WebViewRecord{std::string(window_label), std::move(spec), std::move(url), position, size});
  return {};
}

std::vector<std::string> HeadlessShell::web_view_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, record] : views_) out.push_back(label);
  return out;
}

bool HeadlessShell::has_web_view(std::string_view label) const { return web_view(label) != nullptr; }

Result<void> HeadlessShell::set_web_view_bounds(std::string_view label, Point position, Size size) {
  auto it = views_.find(label);
  if (it == views_.end()) return fail(no_view(label));
  it->second.position = position;
  it->second.size = size;
  return {};
}

Result<void> HeadlessShell::show_web_view(std::string_view label) {
  auto it = views_.find(label);
  if (it == views_.end()) return fail(no_view(label));
  it->second.visible = true;
  return {};
}

Result<void> HeadlessShell::hide_web_view(std::string_view label) {
  auto it = views_.find(label);
  if (it == views_.end()) return fail(no_view(label));
  it->second.visible = false;
  return {};
}

Result<void> HeadlessShell::focus_web_view(std::string_view label) {
  if (web_view(label)) return {};
  return fail(no_view(label));
}

Result<void> HeadlessShell::close_web_view(std::string_view label) {
  auto it = views_.find(label);
  if (it == views_.end()) return fail(no_view(label));
  views_.erase(it);
  return {};
}

Result<void> HeadlessShell::navigate(std::string_view label, std::string_view url) {
  auto it = views_.find(label);
  if (it == views_.end()) return fail(no_view(label));
  it->second.url = std::string(url);
  return {};
}

Result<std::string> HeadlessShell::current_url(std::string_view label) const {
  if (auto* record = web_view(label)) return record->url;
  return fail(no_view(label));
}

Result<void> HeadlessShell::evaluate(std::string_view label, std::string_view script, EvalCallback done) {
  auto it = views_.find(label);
  if (it == views_.end()) return fail(no_view(label));
  // The script is recorded, not run. The callback gets the text "null" on a later drain; for an
  // unknown label it is not called, and the returned failure is the sole signal.
  it->second.evaluations.emplace_back(script);
  post_main([done = std::move(done)] {
    if (done) done(std::string("null"));
  });
  return {};
}

// Answers like evaluate, but keeps no record of the call.
Result<void> HeadlessShell::call_async(std::string_view label, std::string_view, const Json&, EvalCallback done) {
  if (!web_view(label)) return fail(no_view(label));
  post_main([done = std::move(done)] {
    if (done) done(std::string("null"));
  });
  return {};
}

Result<void> HeadlessShell::set_request_filter(std::string_view label, RequestFilter filter,
                                               std::function<void(Result<void>)> done) {
  auto it = views_.find(label);
  if (it == views_.end()) return fail(no_view(label));
  // The filter is in place as soon as this returns; only the confirmation waits for the queue.
  it->second.filter = normalised(std::move(filter));
  post_main([done = std::move(done)] {
    if (done) done(Result<void>());
  });
  return {};
}

// Fails in either case and never calls the callback, but an unknown label gets its own message.
Result<void> HeadlessShell::snapshot(std::string_view label, std::string, std::function<void(Result<void>)>) {
  if (!web_view(label)) return fail(no_view(label));
  return fail("Ohne Anzeige gibt es kein Bildschirmfoto.");
}

}  // namespace tovel::shell

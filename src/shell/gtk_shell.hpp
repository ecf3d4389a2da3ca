/*
 * Runs windows and web views from GTK and WebKit signals, with one heap record for each, found by
 * label. GtkShell owns the records in two maps, and their signal handlers get the plain record
 * address, which leads back to the shell. Control comes in either through the Shell methods, which
 * look a record up and answer an error for an unknown label, or through the toolkit callbacks. The
 * first activation has to start the web engine before views can be added. Work from other threads
 * enters through post_main, and so does the late release of records that are still in use by a
 * callback.
 */
#pragma once
// The desktop shell over GTK 4 + WebKitGTK 6.0 (private to src/shell). Every
// member runs on the main thread unless its comment says otherwise.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/desktop_shell.hpp"
#include "shell/gobject.hpp"

namespace tovel::shell {

// `signals` must stay the last field here and in GtkViewRecord: members are destroyed in reverse
// order, so the handlers are disconnected before the fields they use are gone.
struct GtkWindowRecord {
  std::string label;
  // A reference of its own, beside the one GTK holds, so that the object is still there after its
  // destruction has begun.
  RefPtr<GtkWindow> window;
  GtkOverlay* overlay = nullptr;  // owned by the window
  // Physical pixels; on_window_size_maybe_changed compares against it to leave out repeated sizes.
  Size last_reported;
  class GtkShell* shell = nullptr;
  // Handlers that reach this record; dropped before it is.
  std::vector<SignalConnection> signals;
};

struct GtkViewRecord {
  std::string label;
  // Ties the view to its window by label instead of by pointer; place and close_web_view look it
  // up and cope with a window that is gone.
  std::string window_label;
  RefPtr<WebKitWebView> view;
  RefPtr<WebKitUserContentManager> content;
  // Optional decisions of the view's creator. A missing navigation, response or download hook lets
  // the request pass; a missing new-window hook refuses it.
  WebViewHooks hooks;
  // Without a value, script messages may have any length.
  std::optional<MessageLimit> message_limit;
  // When true, `bounds` is ignored and the view follows each resize of the window.
  bool fills_window = true;
  GdkRectangle bounds{};  // logical pixels, when it does not fill the window
  bool is_window_child = false;  // the overlay's base child, not an overlay on top
  // Subscription ids by event name, for the current document only; an event without ids has its
  // entry removed.
  std::map<std::string, std::set<std::int64_t>> listeners;
  // Only goes up and is kept across page loads, so an id from an earlier document never names a
  // later subscription.
  std::int64_t next_listener = 1;
  // Counts over the whole life of the view; a successful load does not reset it.
  int crash_reloads = 0;
  class GtkShell* shell = nullptr;
  // Handlers that reach this record; dropped when the view closes.
  std::vector<SignalConnection> signals;
};

class GtkShell final : public DesktopShell {
 public:
  explicit GtkShell(DesktopShellConfig config);
  ~GtkShell() override;

  int run() override;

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
  void set_window_event_handler(WindowEventHandler handler) override;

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

  // Toolkit callbacks (main thread).
  void on_activate();
  bool on_close_request(GtkWindowRecord& record);
  void on_window_size_maybe_changed(GtkWindowRecord& record);
  void on_window_destroyed(const std::string& label);
  void on_ipc_message(GtkViewRecord& record, JSCValue* message, WebKitScriptMessageReply* reply);
  void on_scheme_request(WebKitURISchemeRequest* request);
  void on_download_started(WebKitDownload* download);
  // Null when the web view belongs to no stored record.
  GtkViewRecord* view_of(WebKitWebView* view);
  bool child_position(GtkWidget* child, GdkRectangle* allocation);
  // Opens the private lookup to the static callbacks that hold only a label.
  GtkViewRecord* view_by_label(std::string_view label) const { return view_record(label); }

 private:
  GtkWindowRecord* window_record(std::string_view label) const;
  GtkViewRecord* view_record(std::string_view label) const;
  void place(GtkViewRecord& record, Point position, Size size);
  void handle_listen(GtkViewRecord& record, const Json& args, std::function<void(CommandResult)> respond);
  void handle_unlisten(GtkViewRecord& record, const Json& args, std::function<void(CommandResult)> respond);
  void deliver(const std::string& label, const std::string& event, const std::string& payload_json);
  void start_web();
  void publish_filters();
  void install_content_rules(const std::string& label, const RequestFilter& filter,
                             std::function<void(Result<void>)> done);
  GVariant* filter_table() const;
  int scale_of(const GtkWindowRecord& record) const;
  void present_without_focus_move(GtkWindowRecord& record);

  DesktopShellConfig config_;
  RefPtr<GtkApplication> app_;
  RefPtr<WebKitWebContext> web_context_;
  RefPtr<WebKitNetworkSession> network_session_;
  // Made on first use, and only when the extension is missing.
  RefPtr<WebKitUserContentFilterStore> filter_store_;
  // Computed once from the context's script hashes and handed to each lookup of a stored file.
  std::string csp_;
  // Chooses how set_request_filter works; set once in start_web.
  bool extension_loaded_ = false;
  bool activated_ = false;
  // True only while the set-up function runs; create_window then leaves showing the window to
  // on_activate.
  bool presenting_after_setup_ = false;
  std::vector<std::string> unpresented_;  // windows the running set-up has made
  // Answered by run() when GLib itself reports status 0.
  int exit_code_ = 0;
  WindowEventHandler window_events_;
  // std::less<> allows a lookup by string_view without building a string. The unique_ptr keeps a
  // record's address fixed while the map changes, as the signal handlers need.
  std::map<std::string, std::unique_ptr<GtkWindowRecord>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<GtkViewRecord>, std::less<>> views_;
  // Request filters by the label of their web view, mirrored into every web process.
  std::map<std::string, RequestFilter, std::less<>> filters_;
};

}  // namespace tovel::shell

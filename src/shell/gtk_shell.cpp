// The application, its event loop and its windows.
#include "shell/gtk_shell.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "shell/asset_scheme.hpp"

namespace tovel::shell {
namespace {

constexpr const char* kExtensionFolder = "webext";
constexpr const char* kExtensionFile = "libtovel-webext.so";

std::string no_window(std::string_view label) { return "Fenster „" + std::string(label) + "“ nicht gefunden."; }

// The folder of the running executable; the web-process extension lives beside it.
std::filesystem::path executable_folder() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe.parent_path();
}

// Puts the application's own folder under `base`, so that the data and the cache of the web engine
// get the same layout below their two different roots.
std::string folder_under(const char* base) {
  return (std::filesystem::path(base) / context::kIdentifier / "webview").string();
}

}  // namespace

// Builds only the application object; the web engine waits for on_activate. The context pointer is
// used at once and without a check, so it must be set, which create_desktop_shell makes sure of.
GtkShell::GtkShell(DesktopShellConfig config) : config_(std::move(config)) {
  csp_ = content_security_policy(config_.context->script_hashes);
  app_ = RefPtr<GtkApplication>::adopt(gtk_application_new(context::kIdentifier, G_APPLICATION_DEFAULT_FLAGS));
  g_signal_connect(app_.get(), "activate",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_activate(); }),
                   this);
}

// Only the running instance needs the web engine; a second start hands over without it.
void GtkShell::start_web() {
  // Has to run before the first web view is made: add_web_view hands both the context and the
  // network session to the new view. The scheme handler gets `this`, so the shell must outlive the
  // context's requests.
  web_context_ = RefPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  webkit_web_context_register_uri_scheme(
      web_context_.get(), kAssetScheme,
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->on_scheme_request(request); },
      this, nullptr);
  // Registered as secure, the stored pages do not count as mixed content; registered as
  // CORS-enabled, the scheme accepts cross-origin requests that pass the CORS checks.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

  const auto extensions = executable_folder() / kExtensionFolder;
  std::error_code error;
  if (std::filesystem::is_regular_file(extensions / kExtensionFile, error)) {
    // Decided once, by whether the file exists. From here on set_request_filter either sends host
    // lists to the extension or, when this stays false, compiles content-blocker rules.
    extension_loaded_ = true;
    webkit_web_context_set_web_process_extensions_directory(web_context_.get(), extensions.c_str());
    // Web processes run in a sandbox that does not show them this folder by itself; TRUE makes it
    // visible read-only.
    webkit_web_context_add_path_to_sandbox(web_context_.get(), extensions.c_str(), TRUE);
    // Every web process starts with the filters in force at its launch; later
    // changes reach running processes as messages.
    g_signal_connect(web_context_.get(), "initialize-web-process-extensions",
                     G_CALLBACK(+[](WebKitWebContext* context, gpointer self) {
                       // The table is built anew for each process, so a process started after a
                       // filter change gets the current entries without waiting for a message.
                       webkit_web_context_set_web_process_extensions_initialization_user_data(
                           context, static_cast<GtkShell*>(self)->filter_table());
                     }),
                     this);
  } else {
    std::fprintf(stderr, "Tovel: Web-Erweiterung fehlt (%s); gefilterte Anfragen werden abgewiesen statt leer beantwortet.\n",
                 (extensions / kExtensionFile).c_str());
  }

  // Persistent storage: website data goes under the user's data folder and the cache under the
  // user's cache folder.
  network_session_ = RefPtr<WebKitNetworkSession>::adopt(webkit_network_session_new(
      folder_under(g_get_user_data_dir()).c_str(), folder_under(g_get_user_cache_dir()).c_str()));
  if (!config_.proxy.empty()) {
    // WebKit expects a null-terminated array, so two bypass hosts make three pointers. They borrow
    // the strings of config_, which stay in place during the call. Without bypass hosts a null is
    // passed instead of an empty array.
    std::vector<const char*> bypass;
    for (const auto& host : config_.proxy_bypass) bypass.push_back(host.c_str());
    bypass.push_back(nullptr);
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(config_.proxy.c_str(), config_.proxy_bypass.empty() ? nullptr : bypass.data());
    webkit_network_session_set_proxy_settings(network_session_.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  g_signal_connect(network_session_.get(), "download-started",
                   G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
                     static_cast<GtkShell*>(self)->on_download_started(download);
                   }),
                   this);
}

// Views go before the windows whose overlays hold them. Both maps are emptied while the other
// members still exist, and dropping a record disconnects its handlers.
GtkShell::~GtkShell() {
  views_.clear();
  windows_.clear();
}

// Registers first, so that a failure can be reported and answered with 101 before the loop starts.
// Afterwards a non-zero status from GLib wins; with status 0 the code stored by exit() or by a
// failed set-up is the answer, so exit(3) normally makes this return 3.
int GtkShell::run() {
  // The command line is not ours to interpret: GApplication would answer --help
  // and refuse unknown options itself.
  char program[] = "tovel";
  // Only the program name is passed on, which is why the count given to g_application_run is 1.
  char* argv[] = {program, nullptr};
  // The single-instance guard is part of building the application: a refusal
  // stops start-up like any other failure to build it.
  ErrorSlot error;
  if (!g_application_register(G_APPLICATION(app_.get()), nullptr, error.out())) {
    std::fprintf(stderr, "Tovel native application: %s\n", error.message());
    return 101;
  }
  const int status = g_application_run(G_APPLICATION(app_.get()), 1, argv);
  return status != 0 ? status : exit_code_;
}

// The first activation starts the web engine and runs the set-up; each later one is another start
// of the program and goes to on_second_instance.
void GtkShell::on_activate() {
  if (activated_) {
    if (config_.on_second_instance) config_.on_second_instance(*this);
    return;
  }
  // Set before the set-up runs, so an activation that arrives meanwhile counts as a second start
  // and does not begin the set-up again.
  activated_ = true;
  // Comes before the set-up, which may already add web views that need the context and the
  // session.
  start_web();
  // Keeps the loop alive through set-up, even before a window exists.
  g_application_hold(G_APPLICATION(app_.get()));
  // Windows made by the set-up are shown once it has returned: mapping the first
  // window (renderer and accessibility set-up) takes hundreds of milliseconds,
  // and by then their web views' loads have started the engine's processes,
  // which launch while it runs instead of after it.
  presenting_after_setup_ = true;
  // A missing set-up function counts as success.
  Result<void> setup = config_.setup ? config_.setup(*this) : Result<void>();
  presenting_after_setup_ = false;
  // The exchange empties the list before the windows are shown. A window destroyed during the
  // set-up has no record any more and is skipped; after a failed set-up none is shown.
  for (const auto& label : std::exchange(unpresented_, {}))
    if (auto* record = window_record(label); record && setup) present_without_focus_move(*record);
  g_application_release(G_APPLICATION(app_.get()));
  if (!setup) {
    std::fprintf(stderr, "Tovel native application: %s\n", setup.error().c_str());
    // Quitting alone would let the loop end with status 0; run() passes this code on instead.
    exit_code_ = 101;
    g_application_quit(G_APPLICATION(app_.get()));
  }
}

// May be called from any thread, since GLib locks its main context. The work never runs inside
// this call, not even on the main thread, and other methods rely on that to put off releasing
// objects. The heap copy belongs to the idle source, whose last function deletes it after the run
// or when the source is removed unrun.
void GtkShell::post_main(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        // An exception must not unwind through GLib's C frames, so it ends here with a message and
        // the loop goes on.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
          std::fputs("Tovel: Fehler in einer Aufgabe des Hauptthreads.\n", stderr);
        }
        // One run per job; the source is then dropped together with its copy of the work.
        return G_SOURCE_REMOVE;
      },
      job, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Posted, so it can be called from any thread and from inside a callback. The code is stored
// before the quit because run() reads it as soon as the loop has ended.
void GtkShell::exit(int code) {
  post_main([this, code] {
    exit_code_ = code;
    g_application_quit(G_APPLICATION(app_.get()));
  });
}

// Null for an unknown label. The pointer holds until the window is destroyed, so don't keep it
// across a return to the event loop.
GtkWindowRecord* GtkShell::window_record(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Never below 1, because callers divide by it.
int GtkShell::scale_of(const GtkWindowRecord& record) const {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(record.window.get())));
}

// Builds the window, connects its handlers and only then stores the record. The label must be new:
// window events, lookups and web views all find the window by it. The sizes in `spec` are logical
// pixels, unlike those of inner_size and set_inner_size.
Result<void> GtkShell::create_window(const WindowSpec& spec) {
  if (windows_.contains(spec.label)) return fail("Fenster „" + spec.label + "“ gibt es schon.");
  auto record = std::make_unique<GtkWindowRecord>();
  record->label = spec.label;
  record->shell = this;
  GtkWidget* window = gtk_application_window_new(app_.get());
  if (!window) return fail("Fenster konnte nicht erstellt werden.");
  // GTK keeps the first reference of a top-level window itself, so the record adds its own with
  // share; adopt would later release a reference that belongs to GTK.
  record->window = RefPtr<GtkWindow>::share(GTK_WINDOW(window));
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.inner_size.width, spec.inner_size.height);

  // A drawing area under the web views measures the client area: its resize
  // signal is the one reliable report of the window's new size.
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* sensor = gtk_drawing_area_new();
  gtk_widget_set_hexpand(sensor, TRUE);
  gtk_widget_set_vexpand(sensor, TRUE);
  // The sensor only measures; pointer input passes it by.
  gtk_widget_set_can_target(sensor, FALSE);
  // The window cannot get smaller than its child asks for, so this request sets the window's
  // minimum size.
  gtk_widget_set_size_request(sensor, spec.min_inner_size.width, spec.min_inner_size.height);
  gtk_overlay_set_child(GTK_OVERLAY(overlay), sensor);
  gtk_window_set_child(GTK_WINDOW(window), overlay);
  record->overlay = GTK_OVERLAY(overlay);

  // The record lives on the heap, so this address stays right when the unique_ptr moves into
  // windows_ below. The handlers depend on that.
  GtkWindowRecord* raw = record.get();
  auto& signals = record->signals;
  signals.emplace_back(overlay, "get-child-position",
                       +[](GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer data) -> gboolean {
                         return static_cast<GtkWindowRecord*>(data)->shell->child_position(child, allocation);
                       },
                       raw);
  signals.emplace_back(sensor, "resize", +[](GtkDrawingArea*, int, int, gpointer data) {
    auto* r = static_cast<GtkWindowRecord*>(data);
    r->shell->on_window_size_maybe_changed(*r);
  }, raw);
  signals.emplace_back(window, "close-request", +[](GtkWindow*, gpointer data) -> gboolean {
    auto* r = static_cast<GtkWindowRecord*>(data);
    return r->shell->on_close_request(*r);
  }, raw);
  signals.emplace_back(window, "destroy", +[](GtkWidget*, gpointer data) {
    auto* r = static_cast<GtkWindowRecord*>(data);
    r->shell->on_window_destroyed(r->label);
  }, raw);
  // Seeded with the requested size in physical pixels, for example 800 x 600 at scale 2 as 1600 x
  // 1200, so that a first layout at just this size is not reported as a change.
  record->last_reported = {spec.inner_size.width * scale_of(*record), spec.inner_size.height * scale_of(*record)};
  windows_.emplace(spec.label, std::move(record));
  // During the set-up the window is only noted; on_activate shows it afterwards.
  if (presenting_after_setup_) {
    unpresented_.push_back(spec.label);
  } else {
    gtk_window_present(GTK_WINDOW(window));
  }
  return {};
}

// Showing a window hands the keyboard focus to its first focusable child when
// none has it. A window shown before its web views were added got none; one
// shown after keeps it so: the web views take the focus only when asked to.
void GtkShell::present_without_focus_move(GtkWindowRecord& record) {
  GtkWidget* children = GTK_WIDGET(record.overlay);
  gtk_widget_set_can_focus(children, FALSE);
  gtk_window_present(record.window.get());
  gtk_widget_set_can_focus(children, TRUE);
}

// TRUE keeps the window open, FALSE lets GTK go on and destroy it. The handler's answer decides;
// without a handler the window closes.
bool GtkShell::on_close_request(GtkWindowRecord& record) {
  if (!window_events_) return false;
  return window_events_(record.label, WindowEvent{WindowEventKind::close_requested, {}});
}

void GtkShell::on_window_size_maybe_changed(GtkWindowRecord& record) {
  // Measured again in physical pixels, since the signal's own numbers are logical ones. An
  // unchanged size ends here without an event.
  auto size = inner_size(record.label);
  if (!size || *size == record.last_reported) return;
  // Stored before the handler is called, so a handler that causes another size check does not get
  // the same size twice.
  record.last_reported = *size;
  if (window_events_) window_events_(record.label, WindowEvent{WindowEventKind::resized, *size});
}

// Takes the window's views down with it. Views and window leave their maps first and are released
// later through post_main. `label` refers to the text inside the window's record, which therefore
// has to live until this method ends.
void GtkShell::on_window_destroyed(const std::string& label) {
  std::vector<std::shared_ptr<GtkViewRecord>> closed;
  for (auto it = views_.begin(); it != views_.end();) {
    if (it->second->window_label != label) {
      ++it;
      continue;
    }
    filters_.erase(it->first);
    // Disconnects before the view is released, so its last signals no longer reach the record.
    it->second->signals.clear();
    closed.push_back(std::move(it->second));
    it = views_.erase(it);
  }
  // Released once the destruction in progress has returned, as in close_web_view.
  if (!closed.empty()) post_main([closed] {});
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Destroy runs inside the window's own emission; release our reference later.
  auto record = std::shared_ptr<GtkWindowRecord>(std::move(it->second));
  // The erase comes before the release, so lookups no longer find the window. The record became a
  // shared_ptr because std::function needs a copyable capture; the empty job merely holds the last
  // reference until the loop runs it.
  windows_.erase(it);
  record->signals.clear();
  post_main([record] {});
}

// In the sorted order of the map, not in the order of creation.
std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, record] : windows_) out.push_back(label);
  return out;
}

bool GtkShell::has_window(std::string_view label) const { return window_record(label) != nullptr; }

Result<std::string> GtkShell::window_title(std::string_view label) const {
  auto* record = window_record(label);
  if (!record) return fail(no_window(label));
  const char* title = gtk_window_get_title(record->window.get());
  return std::string(title ? title : "");
}

Result<void> GtkShell::set_window_title(std::string_view label, std::string_view title) {
  auto* record = window_record(label);
  if (!record) return fail(no_window(label));
  gtk_window_set_title(record->window.get(), std::string(title).c_str());
  return {};
}

// The sensor's logical size times the scale: 400 x 300 at scale 2 gives 800 x 600. Before the
// first layout the sensor measures 0, and the window's default size stands in.
Result<Size> GtkShell::inner_size(std::string_view label) const {
  auto* record = window_record(label);
  if (!record) return fail(no_window(label));
  const int scale = scale_of(*record);
  GtkWidget* sensor = gtk_overlay_get_child(record->overlay);
  int width = gtk_widget_get_width(sensor);
  int height = gtk_widget_get_height(sensor);
  if (width <= 0 || height <= 0) gtk_window_get_default_size(record->window.get(), &width, &height);
  return Size{width * scale, height * scale};
}

// Whole-number division drops a remainder: a width of 801 at scale 2 becomes 400 logical pixels,
// which inner_size then reports as 800.
Result<void> GtkShell::set_inner_size(std::string_view label, Size physical) {
  auto* record = window_record(label);
  if (!record) return fail(no_window(label));
  const int scale = scale_of(*record);
  gtk_window_set_default_size(record->window.get(), physical.width / scale, physical.height / scale);
  return {};
}

Result<double> GtkShell::scale_factor(std::string_view label) const {
  auto* record = window_record(label);
  if (!record) return fail(no_window(label));
  return static_cast<double>(scale_of(*record));
}

Result<bool> GtkShell::is_fullscreen(std::string_view label) const {
  auto* record = window_record(label);
  if (!record) return fail(no_window(label));
  return static_cast<bool>(gtk_window_is_fullscreen(record->window.get()));
}

// Only asks the window system, which may act later or not at all; is_fullscreen tells the state
// reached.
Result<void> GtkShell::set_fullscreen(std::string_view label, bool fullscreen) {
  auto* record = window_record(label);
  if (!record) return fail(no_window(label));
  if (fullscreen) {
    gtk_window_fullscreen(record->window.get());
  } else {
    gtk_window_unfullscreen(record->window.get());
  }
  return {};
}

Result<bool> GtkShell::is_minimised(std::string_view label) const {
  auto* record = window_record(label);
  if (!record) return fail(no_window(label));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(record->window.get()));
  // Before the window is realised there is no surface and so no state to read; that counts as not
  // minimised.
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return false;
  return (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
}

Result<void> GtkShell::unminimise(std::string_view label) {
  auto* record = window_record(label);
  if (!record) return fail(no_window(label));
  gtk_window_unminimize(record->window.get());
  return {};
}

Result<void> GtkShell::focus_window(std::string_view label) {
  auto* record = window_record(label);
  if (!record) return fail(no_window(label));
  gtk_window_present(record->window.get());
  return {};
}

// Takes the same way as the close button, through on_close_request, so the event handler can still
// keep the window. Success means only that the request was made.
Result<void> GtkShell::request_close(std::string_view label) {
  auto* record = window_record(label);
  if (!record) return fail(no_window(label));
  gtk_window_close(record->window.get());
  return {};
}

// Replaces the former handler. With an empty one, closing is not held up and new sizes are
// recorded without a report.
void GtkShell::set_window_event_handler(WindowEventHandler handler) { window_events_ = std::move(handler); }

// Checks what GtkShell takes for granted: a context with assets, and a started toolkit, before GTK
// objects are made. The context is only pointed to, so it must outlive the shell.
Result<std::unique_ptr<DesktopShell>> create_desktop_shell(DesktopShellConfig config) {
  if (!config.context || !config.context->assets) return fail("Anwendungskontext fehlt.");
  if (!gtk_init_check()) return fail("Keine grafische Anzeige verfügbar.");
  return std::unique_ptr<DesktopShell>(std::make_unique<GtkShell>(std::move(config)));
}

}  // namespace tovel::shell

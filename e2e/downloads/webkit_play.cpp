// Plays the media server's player.html in a WebKitGTK web view and prints
// which path played: "file", "native" (index.m3u8 as the src) or "hls.js" (a
// MediaSource blob). Exits 0 once currentTime has advanced, 1 otherwise.
//   webkit-play PAGE-URL [--without-native-hls]
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Evaluates to a string in every case, "{}" while the page has no video element. Only `t` and
// `src` decide the outcome; the other fields are there for the message printed on a timeout.
constexpr const char* kProbe =
    "(() => { const v = document.querySelector('video');"
    " return v ? JSON.stringify({t: v.currentTime, src: v.currentSrc, error: v.error && v.error.code,"
    " ready: v.readyState, paused: v.paused,"
    " buffered: Array.from({length: v.buffered.length}, (_, i) => [v.buffered.start(i), v.buffered.end(i)])})"
    " : '{}'; })()";
// An empty string is canPlayType's answer for "cannot play". Types that do not mention mpegurl
// still go to the saved original, called with the element as `this`.
constexpr const char* kDenyNativeHls =
    "const canPlayType = HTMLMediaElement.prototype.canPlayType;"
    "HTMLMediaElement.prototype.canPlayType = function (type) {"
    "  return /mpegurl/i.test(type) ? '' : canPlayType.call(this, type); };";

// One instance lives on main's stack and is shared by the timer and the script callback. `first`
// stays negative until playback has passed half a second, and `last` holds the latest probe text.
struct Probe {
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  double first = -1;
  int polls = 0;
  int code = 1;
  std::string last;
};

void finish(Probe& probe, int code) {
  probe.code = code;
  g_main_loop_quit(probe.loop);
}

void on_probe(GObject* source, GAsyncResult* result, gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // An evaluation that failed is not final: the timer keeps running and the next poll asks again.
  if (!value) return;
  g_autofree char* text = jsc_value_to_string(value);
  probe.last = text;
  // With exceptions turned off, unparsable text gives a discarded value, which fails the is_object
  // test like any other non-object.
  auto state = nlohmann::json::parse(text, nullptr, false);
  if (!state.is_object() || !state.contains("t")) return;
  double t = state["t"].get<double>();
  if (probe.first < 0 && t > 0.5) probe.first = t;
  // Progress is measured between two probes, so a position reached once and then stuck does not
  // count. With readings 0.4, 0.7, 1.0 and 1.3, `first` becomes 0.7 and the last one passes, being
  // above 1.2.
  if (probe.first >= 0 && t > probe.first + 0.5) {
    std::string src = state["src"];
    // The blob test comes first, and whatever is neither a blob nor an address ending in
    // /index.m3u8 counts as "file".
    std::puts(src.starts_with("blob:") ? "hls.js" : src.ends_with("/index.m3u8") ? "native" : "file");
    finish(probe, 0);
  }
}

gboolean poll(gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  if (++probe.polls > 160) {  // 40 s
    std::fprintf(stderr, "video did not play: %s\n", probe.last.c_str());
    finish(probe, 1);
    return G_SOURCE_REMOVE;
  }
  // Returns at once; the answer reaches on_probe later through the same main loop, so both
  // callbacks use the probe on one thread without a lock.
  webkit_web_view_evaluate_javascript(probe.view, kProbe, -1, nullptr, nullptr, nullptr, on_probe, &probe);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: webkit-play PAGE-URL [--without-native-hls]\n");
    return 2;
  }
  bool deny_native = argc > 2 && std::strcmp(argv[2], "--without-native-hls") == 0;
  gtk_init();
  // Without this policy WebKit may hold back playback that no user gesture started.
  g_autoptr(WebKitWebsitePolicies) policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  if (deny_native) {
    g_autoptr(WebKitUserScript) script = webkit_user_script_new(
        kDenyNativeHls, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // Added before the page is loaded and injected at document start, so the override is in place
    // before the page's own scripts can ask canPlayType.
    webkit_user_content_manager_add_script(content, script);
  }
  // Both objects are construction properties of the view, hence g_object_new instead of
  // webkit_web_view_new.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "website-policies", policies, "user-content-manager",
                                            content, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 360);
  gtk_window_set_child(GTK_WINDOW(window), view);
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_set_is_muted(WEBKIT_WEB_VIEW(view), TRUE);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);

  Probe probe;
  probe.view = WEBKIT_WEB_VIEW(view);
  probe.loop = g_main_loop_new(nullptr, FALSE);
  // Passing the address of a local is fine here because main stays in g_main_loop_run while the
  // callbacks use it.
  g_timeout_add(250, poll, &probe);
  g_main_loop_run(probe.loop);
  g_main_loop_unref(probe.loop);
  gtk_window_destroy(GTK_WINDOW(window));
  return probe.code;
}

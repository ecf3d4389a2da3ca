/* Benchmark only: preloaded into a WebKitGTK program, it reports when the first
 * page that the program loads has finished loading (after its load event), as
 * milliseconds since the epoch, to the file named by TOVEL_BENCH_LOAD_FILE; with
 * TOVEL_BENCH_START_FILE set, also when that load was asked for. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <webkit/webkit.h>

static int reported;

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  const char *uri = webkit_web_view_get_uri(view);
  if (event != WEBKIT_LOAD_FINISHED || reported || !uri || g_str_has_prefix(uri, "about:")) return;
  reported = 1;
  struct timeval now;
  gettimeofday(&now, NULL);
  const char *path = getenv("TOVEL_BENCH_LOAD_FILE");
  FILE *out = path ? fopen(path, "w") : NULL;
  if (!out) return;
  fprintf(out, "%.3f %s\n", now.tv_sec * 1000.0 + now.tv_usec / 1000.0, uri);
  fclose(out);
}

static void report_start(const gchar *uri) {
  static int started;
  const char *path = getenv("TOVEL_BENCH_START_FILE");
  if (started || !path || !uri || g_str_has_prefix(uri, "about:")) return;
  started = 1;
  struct timeval now;
  gettimeofday(&now, NULL);
  FILE *out = fopen(path, "w");
  if (!out) return;
  fprintf(out, "%.3f %s\n", now.tv_sec * 1000.0 + now.tv_usec / 1000.0, uri);
  fclose(out);
}

void webkit_web_view_load_uri(WebKitWebView *view, const gchar *uri) {
  static void (*real)(WebKitWebView *, const gchar *);
  report_start(uri);
  if (!real) real = (void (*)(WebKitWebView *, const gchar *))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  if (!g_object_get_data(G_OBJECT(view), "tovel-bench")) {
    g_object_set_data(G_OBJECT(view), "tovel-bench", GINT_TO_POINTER(1));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  }
  real(view, uri);
}

/* Benchmark only: preloaded into MiniBrowser, it writes the moment of the first
 * webkit_web_view_load_uri call (milliseconds since the epoch) to the file named
 * by TOVEL_BENCH_LOAD_FILE. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <webkit/webkit.h>

void webkit_web_view_load_uri(WebKitWebView *view, const gchar *uri) {
  static void (*real)(WebKitWebView *, const gchar *);
  static int reported;
  if (!real) real = (void (*)(WebKitWebView *, const gchar *))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  if (!reported && uri && !g_str_has_prefix(uri, "about:")) {
    reported = 1;
    struct timeval now;
    gettimeofday(&now, NULL);
    const char *path = getenv("TOVEL_BENCH_LOAD_FILE");
    FILE *out = path ? fopen(path, "w") : NULL;
    if (out) {
      fprintf(out, "%.3f\n", now.tv_sec * 1000.0 + now.tv_usec / 1000.0);
      fclose(out);
    }
  }
  real(view, uri);
}

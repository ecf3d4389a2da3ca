/* Benchmark only: the least a GTK 4 + WebKitGTK 6.0 program needs to show the
 * built web interface. One window, one web view, the files of the folder given
 * as argv[1] read once into memory at start and served through the custom
 * scheme bare://localhost/. No GApplication (so nothing is registered on the
 * session bus), no web-process extension, default web context and session. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit/webkit.h>

/* Filled by read_tree before the main loop starts and only looked up afterwards. The table has no
   destroy functions, so keys and contents stay in memory until the process ends. */
static GHashTable *files; /* "/assets/x.js" -> GBytes */

/* Walks the tree depth first. `relative` is the path below `root`, empty at the top;
   g_build_filename skips empty elements, so a file index.html in the root gets the key
   "/index.html" and one in assets gets "/assets/x.js". */
static void read_tree(const char *root, const char *relative) {
  char *folder = g_build_filename(root, relative, NULL);
  GDir *dir = g_dir_open(folder, 0, NULL);
  const char *name;
  /* A folder that cannot be opened adds no entries and does not stop the walk. g_dir_read_name
     leaves out "." and "..", so the recursion does not re-enter its own folder. */
  while (dir && (name = g_dir_read_name(dir))) {
    char *child = g_build_filename(relative, name, NULL);
    char *path = g_build_filename(root, child, NULL);
    if (g_file_test(path, G_FILE_TEST_IS_DIR)) {
      read_tree(root, child);
    } else {
      char *data;
      gsize size;
      /* g_bytes_new_take takes over `data`, which is why it is not freed here. A file that cannot
         be read gets no entry, so a request for it ends as "not found". */
      if (g_file_get_contents(path, &data, &size, NULL))
        g_hash_table_insert(files, g_strconcat("/", child, NULL), g_bytes_new_take(data, size));
    }
    g_free(path);
    g_free(child);
  }
  if (dir) g_dir_close(dir);
  g_free(folder);
}

/* Compares case-sensitive endings, so "data.json" does not match ".js" and the order of the rows
   does not matter. An unlisted ending gets the generic binary type, which browsers refuse for
   module scripts. */
static const char *mime_of(const char *path) {
  static const char *table[][2] = {
      {".html", "text/html"},         {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},           {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".jpg", "image/jpeg"},         {".webp", "image/webp"},      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},       {".woff", "font/woff"},       {".json", "application/json"},
      {".webmanifest", "application/manifest+json"}, {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  for (size_t i = 0; i < G_N_ELEMENTS(table); i++)
    if (g_str_has_suffix(path, table[i][0])) return table[i][1];
  return "application/octet-stream";
}

static void on_request(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  const char *path = webkit_uri_scheme_request_get_path(request);
  GBytes *bytes = path ? g_hash_table_lookup(files, path) : NULL;
  if (!bytes) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, (gint64)g_bytes_get_size(bytes), mime_of(path));
  /* The stream holds its own reference to the bytes and the request one to the stream, so only the
     local reference is dropped here. */
  g_object_unref(stream);
}

static gboolean on_close(GtkWindow *window, gpointer loop) {
  (void)window;
  g_main_loop_quit(loop);
  /* FALSE lets GTK's default handler go on and destroy the window. */
  return FALSE;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    g_printerr("usage: %s WEB_DIST_FOLDER\n", argv[0]);
    return 2;
  }
  files = g_hash_table_new(g_str_hash, g_str_equal);
  /* The table has to be full before the load below, as on_request never goes back to the disk. */
  read_tree(argv[1], "");
  gtk_init();

  WebKitWebContext *context = webkit_web_context_get_default();
  /* The scheme must be known to the context before the view loads its first address. Marking it
     secure and CORS-enabled lets pages use features kept for secure contexts and make cross-origin
     style requests, such as those for module scripts, over it. */
  webkit_web_context_register_uri_scheme(context, "bare", on_request, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");

  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  GtkWidget *window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 950);
  GtkWidget *view = webkit_web_view_new();
  gtk_window_set_child(GTK_WINDOW(window), view);
  g_signal_connect(window, "close-request", G_CALLBACK(on_close), loop);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  return 0;
}

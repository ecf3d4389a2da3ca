// The web-process extension: answers the filtered requests of a web view with an
// empty resource of the asset scheme. Runs on each web process's main thread.
#include <webkit/webkit-web-process-extension.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/request_filter.hpp"

namespace {

using tovel::shell::RequestFilter;

// Filters by page id, as the UI process last sent them. One per web process.
std::map<std::uint64_t, RequestFilter>& filters() {
  static std::map<std::uint64_t, RequestFilter> table;
  return table;
}

std::vector<std::string> strings_of(GVariant* list) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* item = nullptr;
  while (g_variant_iter_next(&iter, "&s", &item)) out.emplace_back(item);
  return out;
}

// Replaces the whole table from an a{t(asas)} value.
void load_table(GVariant* table) {
  if (!table || !g_variant_is_of_type(table, G_VARIANT_TYPE("a{t(asas)}"))) return;
  std::map<std::uint64_t, RequestFilter> fresh;
  GVariantIter iter;
  g_variant_iter_init(&iter, table);
  guint64 page = 0;
  GVariant* blocked = nullptr;
  GVariant* exempt = nullptr;
  while (g_variant_iter_next(&iter, "{t(@as@as)}", &page, &blocked, &exempt)) {
    fresh[page] = RequestFilter{strings_of(blocked), strings_of(exempt)};  // already normalised
    g_variant_unref(blocked);
    g_variant_unref(exempt);
  }
  filters() = std::move(fresh);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  auto it = filters().find(webkit_web_page_get_id(page));
  if (it == filters().end()) return FALSE;
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri || !tovel::shell::request_blocked(it->second, uri)) return FALSE;
  webkit_uri_request_set_uri(request, tovel::shell::empty_resource_for(uri).c_str());
  return FALSE;  // go on with the rewritten request
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

gboolean on_message(WebKitWebProcessExtension*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "tovel-filters") != 0) return FALSE;
  load_table(webkit_user_message_get_parameters(message));
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* data) {
  load_table(const_cast<GVariant*>(data));
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
}

// The web-process extension: answers the filtered requests of a web view with an
// empty resource of the asset scheme. Runs on each web process's main thread.
#include <webkit/webkit-web-process-extension.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/gobject.hpp"
#include "shell/request_filter.hpp"

namespace {

using tovel::shell::GFreeDeleter;
using tovel::shell::RefPtr;
using tovel::shell::RequestFilter;
using VariantRef = RefPtr<GVariant, g_variant_ref, g_variant_unref>;

// Filters by web-view label, as the UI process last sent them. One per web process.
std::map<std::string, RequestFilter>& filters() {
  static std::map<std::string, RequestFilter> table;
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

// Replaces the whole table from an a{s(asas)} value.
void load_table(GVariant* table) {
  if (!table || !g_variant_is_of_type(table, G_VARIANT_TYPE("a{s(asas)}"))) return;
  std::map<std::string, RequestFilter> fresh;
  GVariantIter iter;
  g_variant_iter_init(&iter, table);
  const char* label = nullptr;
  GVariant* blocked = nullptr;
  GVariant* exempt = nullptr;
  while (g_variant_iter_next(&iter, "{&s(@as@as)}", &label, &blocked, &exempt)) {
    const auto blocked_list = VariantRef::adopt(blocked);
    const auto exempt_list = VariantRef::adopt(exempt);
    fresh[label] = RequestFilter{strings_of(blocked_list.get()), strings_of(exempt_list.get())};  // already normalised
  }
  filters() = std::move(fresh);
}

// The label of the view that shows `page`, read once from the page's top
// document and then kept on the page (a page never moves to another view).
const std::string* view_label(WebKitWebPage* page) {
  if (auto* known = static_cast<std::string*>(g_object_get_data(G_OBJECT(page), "tovel-view-label"))) return known;
  // Deprecated for site isolation, which this WebKitGTK does not use: the top
  // document always lives in the page's own process here.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!frame) return nullptr;
  const auto context = RefPtr<JSCContext>::adopt(webkit_frame_get_js_context(frame));
  if (!context) return nullptr;
  const auto value = RefPtr<JSCValue>::adopt(jsc_context_get_value(context.get(), tovel::shell::kViewLabelGlobal));
  if (!value || !jsc_value_is_string(value.get())) return nullptr;
  const std::unique_ptr<char, GFreeDeleter> text(jsc_value_to_string(value.get()));
  auto* label = new std::string(text ? text.get() : "");
  g_object_set_data_full(G_OBJECT(page), "tovel-view-label", label,
                         +[](gpointer data) { delete static_cast<std::string*>(data); });
  return label;
}

// Before a page's top document has named its view (a cross-site navigation's
// early preloads come first), every player view's filter applies: the main
// view's own addresses never match them.
bool blocked_before_label(const char* uri) {
  for (const auto& [label, filter] : filters())
    if (label.starts_with("player-") && tovel::shell::request_blocked(filter, uri)) return true;
  return false;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  if (filters().empty()) return FALSE;
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri) return FALSE;
  const std::string* label = view_label(page);
  bool blocked = false;
  if (!label) {
    blocked = blocked_before_label(uri);
  } else if (auto it = filters().find(*label); it != filters().end()) {
    blocked = tovel::shell::request_blocked(it->second, uri);
  }
  if (!blocked) return FALSE;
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

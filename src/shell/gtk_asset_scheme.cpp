// The asset scheme tovel://localhost/ over WebKit's URI-scheme requests.
#include <libsoup/soup.h>

#include "shell/asset_scheme.hpp"
#include "shell/gtk_shell.hpp"

namespace tovel::shell {
namespace {

// Ends the request with a not-found error that carries `text`. WebKit does not take over the
// GError, so it is freed here.
void refuse(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

bool asset_host(const char* uri) {
  GUri* parsed = g_uri_parse(uri ? uri : "", G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed);
  // `host` points into `parsed`, so the comparison has to come before the unref.
  const bool ok = host && std::string_view(host) == kAssetHost && g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return ok;
}

}  // namespace

// Each way through finishes the request once, either by refuse or by the response at the end; a
// request left unfinished would keep its page waiting.
void GtkShell::on_scheme_request(WebKitURISchemeRequest* request) {
  if (!asset_host(webkit_uri_scheme_request_get_uri(request))) return refuse(request, "Unbekannte Adresse.");
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto [response, error] = asset_response(*config_.context->assets, csp_, path ? path : "/");
  if (!error.empty()) return refuse(request, error);

  // WebKit may read the stream after this method has returned and `response` is gone, so the bytes
  // are a copy, which GBytes later releases with g_free.
  const gsize size = response.body.size();
  auto bytes = RefPtr<GBytes, g_bytes_ref, g_bytes_unref>::adopt(
      g_bytes_new_take(g_memdup2(response.body.data(), size), size));
  auto stream = RefPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto answer = RefPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer.get(), response.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}  // namespace tovel::shell

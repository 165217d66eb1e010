// The "lumora" URI scheme: serves the asset table at lumora://localhost/<path>. "/" answers the
// document "/index.html"; any other path is looked up exactly; everything else is a 404.
#include <cstdio>

#include "assets.hpp"
#include "gui/runtime.hpp"

namespace lumora::shell::gui {
namespace {

// The body moves onto a heap string that the GBytes frees when its last reference goes, so WebKit
// can read it after this returns without a copy. `size` is taken first because `body` is empty
// after the move.
void finish(WebKitURISchemeRequest* request, guint status, const char* reason, std::string_view type,
            std::string body) {
  const auto size = static_cast<gint64>(body.size());
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream now keeps the bytes alive, as the response keeps the stream, so each local
  // reference can be dropped.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // Also as a header, so the page's fetch() sees it like any served response.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// A missing or empty path counts as "/", which is served as "/index.html". A URI that is not a
// local address gets a 404 without a table lookup.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& rt = *static_cast<Runtime*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr && *raw_path != '\0' ? raw_path : "/";
  if (path == "/") path = "/index.html";

  const AssetEntry* entry = is_local_address(uri) ? rt.context.assets.find(path) : nullptr;
  if (entry == nullptr) {
    finish(request, 404, "Not Found", "text/plain", "not found: " + path);
    return;
  }
  auto bytes = decompress(entry->brotli);
  // A stored asset that fails to decompress is logged and answered with a 500 carrying the
  // decoder's error text.
  if (!bytes) {
    std::fprintf(stderr, "lumora shell: %s: %s\n", path.c_str(), bytes.error().text().c_str());
    finish(request, 500, "Internal Server Error", "text/plain", bytes.error().text());
    return;
  }
  // The type comes from the path's extension, e.g. "/index.html" is served as text/html.
  finish(request, 200, "OK", content_type(path), std::move(bytes).value());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, Runtime& rt) {
  // The scheme is marked secure and CORS-enabled, so its pages count as a secure origin and can
  // fetch from it.
  webkit_web_context_register_uri_scheme(context, "lumora", on_request, &rt, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "lumora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "lumora");
}

}  // namespace lumora::shell::gui

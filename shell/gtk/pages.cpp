/*
 * Builds the addresses, responses and scripts that web views use. Page addresses and the own-page
 * check both depend on whether a development server is configured; without one, they use the
 * embedded origin. An asset request goes from decoded path to lookup, decompression and a finished
 * response, with a 404 for whatever fails on the way. The two script builders only return text,
 * and the rendering switch works through an environment variable.
 */
#include "shell/gtk/pages.hpp"

#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include <fmt/format.h>

#include "core/text.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "shell/diagnostics.hpp"
#include "shell/gtk/main_thread.hpp"

namespace shell::gtk {

namespace {

bool is_text_type(std::string_view mime) {
  return mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml";
}

void finish(WebKitURISchemeRequest* request, guint status, const char* reason, GBytes* body,
            const std::string& mime, const std::string& policy) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  // The charset goes in the content type itself: WebKit decodes the document by that, not by
  // the header below, and a document without a charset would not read as UTF-8.
  std::string content_type = is_text_type(mime) ? mime + "; charset=utf-8" : mime;
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (!policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string page_url(const Config& config, std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  if (config.dev_url) {
    std::string_view base = *config.dev_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    return fmt::format("{}/{}", base, page);
  }
  return fmt::format("{}/{}", kOrigin, page);
}

bool is_own_page(const Config& config, std::string_view uri) {
  auto under = [&](std::string_view origin) {
    return uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/';
  };
  if (config.dev_url) return under(origin_of(*config.dev_url));
  return under(kOrigin);
}

void serve_asset(const Config& config, WebKitURISchemeRequest* request) {
  ZELMOR_GTK_MAIN();
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string key = zelmor_core::text::percent_decode(raw_path != nullptr ? raw_path : "");
  const Asset* asset = config.assets.find(key);
  if (asset != nullptr) {
    auto content = decompress(*asset);
    if (content) {
      std::string mime(mime_type(key));
      std::string policy;
      if (mime == "text/html" && !config.csp.empty()) policy = document_policy(config, key);
      // The bytes are not copied: the GBytes points into this heap string and deletes it with its
      // last reference, which the response stream may hold after this function has returned.
      auto* text = new std::string(std::move(*content));
      GBytes* body = g_bytes_new_with_free_func(
          text->data(), text->size(), [](void* p) { delete static_cast<std::string*>(p); }, text);
      finish(request, 200, "OK", body, mime, policy);
      g_bytes_unref(body);
      return;
    }
    // An asset that exists but does not decompress is logged and then answered as a 404, like a
    // missing one.
    diagnose(Severity::kError, content.error());
  }
  static constexpr char kNotFound[] = "not found";
  GBytes* body = g_bytes_new_static(kNotFound, sizeof kNotFound - 1);
  finish(request, 404, "Not Found", body, "text/plain", "");
  g_bytes_unref(body);
}

void prefer_software_rendering() {
  ZELMOR_GTK_MAIN();
  // Any value already in the environment wins, even an empty one or "0".
  if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr) return;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  int opcode = 0, event = 0, error = 0;
  // DRI2 is asked for only when DRI3 is absent; either one counts as direct rendering and leaves
  // compositing on.
  bool direct = XQueryExtension(x, "DRI3", &opcode, &event, &error) ||
                XQueryExtension(x, "DRI2", &opcode, &event, &error);
  if (!direct) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

// Both arguments are written as JSON, so quotes and backslashes in the event name stay inside its
// string literal. The leading test makes the script do nothing on a page whose bridge is not
// there.
std::string event_script(std::string_view event, const Json& payload) {
  return fmt::format("window.__ZELMOR_BRIDGE__&&window.__ZELMOR_BRIDGE__.dispatch({},{});",
                     dump(Json(std::string(event))), dump(payload));
}

// The listener sits on the window in the bubbling phase, so page handlers that run earlier can
// cancel the click and keep it. Only the primary button counts, and Meta or Alt leaves the click
// to the web view. The composed path also finds a link around the clicked element or inside an
// open shadow tree. A failed post is ignored.
std::string_view link_click_script() {
  return R"js((() => {
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.zelmor;
  if (!channel) return;
  const protocols = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((n) => n instanceof HTMLAnchorElement && n.href);
    if (!link || !(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return;
    }
    if (!protocols.includes(url.protocol)) return;
    e.preventDefault();
    channel.postMessage({ cmd: 'shell|open_url', args: { url: url.href } }).catch(() => {});
  });
})();
)js";
}

}  // namespace shell::gtk

// The smallest WebKitGTK program that shows a page from a custom URI scheme: one window, one
// web view, a one-line page whose script reports through a script message handler. It writes
// "bare page booted" to stderr when that message arrives, as the yardstick of boot_bench.
//
// bare_webview DIR [PAGE] shows PAGE (default index.html) of the files under DIR instead, with
// nothing behind the page, and writes the same line when the page has loaded: WebKit's own
// cost of a given page, without the program around it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

constexpr char kPage[] =
    "<!doctype html><script>webkit.messageHandlers.bench.postMessage('booted')</script>";

const char* g_dir = nullptr;

const char* type_of(const std::string& path) {
  auto ends = [&](const char* tail) {
    const std::string t = tail;
    return path.size() >= t.size() && path.compare(path.size() - t.size(), t.size(), t) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (g_dir == nullptr) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
    g_object_unref(stream);
    return;
  }
  const std::string path = webkit_uri_scheme_request_get_path(request);
  gchar* contents = nullptr;
  gsize length = 0;
  gchar* file = g_build_filename(g_dir, path.c_str(), nullptr);
  const bool inside = path.find("..") == std::string::npos;
  if (!inside || !g_file_get_contents(file, &contents, &length, nullptr)) {
    g_free(file);
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no file %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  g_free(file);
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, length, g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type_of(path));
  g_object_unref(stream);
}

void loaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::fputs("bare page booted\n", stderr);
  std::fflush(stderr);
}

void booted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::fputs("bare page booted\n", stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bare");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(booted), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 720);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (argc > 1) {
    g_dir = argv[1];
    const std::string page = std::string("bare://localhost/") + (argc > 2 ? argv[2] : "index.html");
    g_signal_connect(view, "load-changed", G_CALLBACK(loaded), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page.c_str());
  } else {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

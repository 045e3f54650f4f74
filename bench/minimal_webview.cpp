// The least a GTK + WebKitGTK program does to show a page: one window, one web view, one
// script message channel. The window bench measures the setup program against it.
// Usage: minimal_webview [URI]; without a URI it shows a built-in page of one heading.
// Writes "message" on standard output when the page's first script message arrives.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {
constexpr const char* kPage =
    "<!doctype html><html lang=\"ru\"><head><meta charset=\"UTF-8\"><title>bench</title></head>"
    "<body style=\"margin:0;height:100vh;display:grid;place-items:center;background:#0b0716;color:#f2eefa;"
    "font-family:Segoe UI,system-ui,sans-serif\"><h1 style=\"font-size:24px\">Korvalen Connect</h1>"
    "<script>webkit.messageHandlers.bench.postMessage('ready')</script></body></html>";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::fputs("message\n", stdout);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Korvalen Connect bench");
  gtk_widget_set_size_request(view, 1120, 720);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  if (argc > 1) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  else webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "trellis-bench://localhost/");
  gtk_main();
  return 0;
}

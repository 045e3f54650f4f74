// The least a GTK + WebKitGTK program does to show a page: one window, one web view, one
// script message channel. The window bench measures the setup program against it.
// Usage: minimal_webview [URI | --motion=full | --motion=dot]; without a URI it shows a
// built-in page of one heading; --motion adds to that page the least motion of a kind:
// a window-sized layer drifting by transform (full), or one 8 px dot twinkling (dot).
// Writes "message" on standard output when the page's first script message arrives.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr const char* kHead =
    "<!doctype html><html lang=\"ru\"><head><meta charset=\"UTF-8\"><title>bench</title><style>"
    "@keyframes drift{from{transform:translate(0,0)}to{transform:translate(46px,46px)}}"
    "@keyframes twinkle{0%,100%{opacity:.2}50%{opacity:1}}</style></head>"
    "<body style=\"margin:0;height:100vh;display:grid;place-items:center;background:#0b0716;color:#f2eefa;"
    "font-family:Segoe UI,system-ui,sans-serif\">";
constexpr const char* kFullMotion =
    "<div style=\"position:fixed;inset:0;background:#140d2a;animation:drift 12s linear infinite\"></div>";
constexpr const char* kDotMotion =
    "<div style=\"position:fixed;left:120px;top:120px;width:8px;height:8px;border-radius:50%;"
    "background:#c77dff;animation:twinkle 6s linear infinite\"></div>";
constexpr const char* kTail =
    "<h1 style=\"font-size:24px;position:relative\">Korvalen Connect</h1>"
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
  const char* arg = argc > 1 ? argv[1] : "";
  if (*arg && std::strncmp(arg, "--motion=", 9) != 0) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), arg);
  } else {
    std::string page = kHead;
    if (std::strcmp(arg, "--motion=full") == 0) page += kFullMotion;
    if (std::strcmp(arg, "--motion=dot") == 0) page += kDotMotion;
    page += kTail;
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "trellis-bench://localhost/");
  }
  gtk_main();
  return 0;
}

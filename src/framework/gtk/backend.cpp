// The WebKitGTK backend: GTK 3 windows, one web view each, the app's URI scheme, the
// bridge's message channel, and the navigation guard.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "framework/bridge.hpp"
#include "framework/context.hpp"
#include "framework/core.hpp"
#include "framework/dialog.hpp"
#include "framework/gtk/module.hpp"

namespace trellis::detail {
namespace {

// Name of the URI scheme registered for the app's pages and assets in run().
constexpr const char* kScheme = "trellis";
// Name of the page-to-native message channel; the "script-message-received::trellis" signal detail
// in the window constructor must match it, so renaming one means renaming the other.
constexpr const char* kChannel = "trellis";

// With TRELLIS_TRACE_START set, the steps of the start are marked on standard error as
// they happen: "trellis: load issued", "trellis: first page call" (the window bench
// times the start by them).
void trace_start(bool& done, const char* step) {
  // The environment is read once, on the first call, so setting the variable later in the run has
  // no effect.
  static const bool wanted = g_getenv("TRELLIS_TRACE_START") != nullptr;
  if (!wanted || done) return;
  done = true;
  std::fprintf(stderr, "trellis: %s\n", step);
  std::fflush(stderr);
}
// These flags are shared by all windows, so only the first load issued and the first page call
// from any window are printed.
bool g_load_traced = false;
bool g_call_traced = false;

class GtkBackend;

// One GTK toplevel holding a single WebKit web view; GtkBackend::windows_ owns it by label, and
// GTK's destroy signal ends its life through window_gone().
class GtkWebWindow : public NativeWindow {
 public:
  GtkWebWindow(GtkBackend& backend, WindowSpec spec);
  ~GtkWebWindow() override = default;

  const WindowSpec& spec() const override { return spec_; }
  std::string title() const override {
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return t ? t : "";
  }
  Status set_title(std::string_view title) override {
    gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
    return {};
  }
  Status show() override {
    gtk_widget_show_all(window_);
    return {};
  }
  Status hide() override {
    gtk_widget_hide(window_);
    return {};
  }
  Status set_focus() override {
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  Status close() override;
  Status start_dragging() override {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected(std::string("no pointer device"));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    return {};
  }
  Status set_maximized(bool on) override {
    if (on) gtk_window_maximize(GTK_WINDOW(window_));
    else gtk_window_unmaximize(GTK_WINDOW(window_));
    return {};
  }
  Status minimize() override {
    gtk_window_iconify(GTK_WINDOW(window_));
    return {};
  }
  // Sizes and positions come in logical units and are multiplied by the scale factor, giving
  // device pixels: an 800x600 window at scale 2 reports 1600x1200. Before the window is realized
  // there is no GdkWindow, so the state is 0 and is_minimized and is_fullscreen read false.
  std::optional<nlohmann::json> query(std::string_view name) const override {
    GtkWindow* w = GTK_WINDOW(window_);
    const int scale = gtk_widget_get_scale_factor(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    if (name == "is_visible") return static_cast<bool>(gtk_widget_get_visible(window_));
    if (name == "is_focused") return static_cast<bool>(gtk_window_is_active(w));
    if (name == "is_maximized") return static_cast<bool>(gtk_window_is_maximized(w));
    if (name == "is_minimized") return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (name == "is_fullscreen") return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (name == "scale_factor") return static_cast<double>(scale);
    if (name == "inner_size") {
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
      return nlohmann::json{{"width", a.width * scale}, {"height", a.height * scale}};
    }
    if (name == "outer_size") {
      gint width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      return nlohmann::json{{"width", width * scale}, {"height", height * scale}};
    }
    // GTK gives one window position here, so both names report the same value.
    if (name == "inner_position" || name == "outer_position") {
      gint x = 0, y = 0;
      gtk_window_get_position(w, &x, &y);
      return nlohmann::json{{"x", x * scale}, {"y", y * scale}};
    }
    return std::nullopt;
  }
  void eval(std::string script) override {
    // Nothing is awaited: no cancellable and no callback, so the script's result and errors are
    // discarded.
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // The configured URL is resolved on each load, so "index.html" becomes "<app
  // origin>/index.html", while an absolute address is loaded as it stands.
  void load() {
    webkit_web_view_load_uri(view_, resolve_window_url(spec_.url).c_str());
    trace_start(g_load_traced, "load issued");
  }

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  // Returning no widget refuses every request from the page to open a new web view.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

  // Only the app's own origin and the configured page's origin are allowed. The empty check keeps
  // an address without an origin from matching when the configured page is itself an app path and
  // home_origin_ is empty.
  bool may_navigate_to(std::string_view uri) const {
    const std::string origin = origin_of(uri);
    return origin == kAppOrigin || (!home_origin_.empty() && origin == home_origin_);
  }

  GtkBackend& backend_;
  WindowSpec spec_;
  std::string home_origin_;  // the origin of the configured page
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

class GtkBackend : public Backend {
 public:
  // The constructing thread is taken as the loop thread, so the backend must be built on the
  // thread that later runs gtk_main; run_gtk_backend does both on one thread.
  explicit GtkBackend(std::shared_ptr<AppCore> core) : core_(std::move(core)), loop_thread_(std::this_thread::get_id()) {}

  // Work goes through queue_, whose wake schedules drain() as a GLib idle source; once end_loop()
  // closes the queue this returns false.
  bool post(std::move_only_function<void()> work) override { return queue_.push(std::move(work)); }
  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }
  NativeWindow* window(std::string_view label) override { return find_window(windows_, label); }
  std::vector<std::string> window_labels() const override { return labels_of(windows_); }

  // The scheme is registered before any web view exists so the first load can use it, and it is
  // marked secure and CORS-enabled so app pages are treated like https content.
  std::expected<void, std::string> run() {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kScheme, &GtkBackend::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    // The icon is used only when the byte count matches width times height times 4 (RGBA): a 32x32
    // icon needs exactly 4096 bytes, otherwise no default icon is set.
    if (const auto& icon = core_->config().default_icon; icon && icon->rgba.size() == std::size_t(icon->width) * icon->height * 4) {
      auto* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                    static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
      // The default icon keeps its own reference, so this function's references to the pixbuf and
      // the bytes are dropped right after.
      gtk_window_set_default_icon(pixbuf);
      g_object_unref(pixbuf);
      g_bytes_unref(bytes);
    }

    // The backend is published before the windows exist, so page calls and posted work arriving
    // during setup find it.
    core_->set_backend(this);
    for (const auto& spec : core_->config().windows) {
      auto w = std::make_unique<GtkWebWindow>(*this, spec);
      auto* raw = w.get();
      // Each window is stored before its load is issued, and all loads are issued before the setup
      // hook runs.
      windows_.emplace(spec.label, std::move(w));
      raw->load();
    }
    core_->run_setup();
    // A failed setup never enters gtk_main; the queue is still closed and the backend cleared
    // before the error is returned.
    if (auto s = core_->setup_result(); !s) {
      end_loop();
      return std::unexpected("the setup hook failed: " + s.error());
    }
    // With no windows configured the loop is skipped; otherwise gtk_main returns when
    // window_gone() quits after the last window.
    if (!windows_.empty()) gtk_main();
    end_loop();
    return {};
  }

  // Erasing deletes the GtkWebWindow, so callers must not touch it after this; the last window to
  // go ends gtk_main.
  void window_gone(const std::string& label) {
    windows_.erase(label);
    if (windows_.empty()) gtk_main_quit();
  }

  AppCore& core() { return *core_; }
  const std::shared_ptr<AppCore>& core_ptr() { return core_; }

 private:
  // The queue is closed first, so queued work is dropped and later post() calls return false,
  // before the core stops seeing this backend.
  void end_loop() {
    queue_.close();
    core_->set_backend(nullptr);
  }

  // G_SOURCE_REMOVE makes each idle source run once; WorkQueue schedules a new one when work is
  // pushed onto an empty queue.
  static gboolean drain(gpointer data) {
    static_cast<GtkBackend*>(data)->queue_.drain();
    return G_SOURCE_REMOVE;
  }

  // Only requests on the app origin get an asset key. The path is unescaped ("/a%20b.png" becomes
  // "/a b.png") and an empty or "/" path becomes "/index.html". Other origins, or no asset lookup,
  // end in a plain-text 404 that names the key, or the whole URI when there is no key.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string key;
    if (origin_of(uri) == kAppOrigin) {
      char* decoded = g_uri_unescape_string(raw_path ? raw_path : "/", nullptr);
      key = decoded ? decoded : "";
      g_free(decoded);
      if (key.empty() || key == "/") key = "/index.html";
    }
    std::optional<std::vector<std::uint8_t>> body;
    if (!key.empty() && self->core_->config().assets) body = self->core_->config().assets(key);
    int status = 200;
    const char* reason = "OK";
    std::string type;
    if (body) {
      type = std::string(content_type_for(key));
    } else {
      status = 404;
      reason = "Not Found";
      type = "text/plain; charset=utf-8";
      const std::string text = "404 Not Found: " + (key.empty() ? uri : key) + "\n";
      body.emplace(text.begin(), text.end());
    }
    // The response streams from a GBytes holding the body; after finishing the request, this
    // function's references to response, stream and bytes are released.
    const auto size = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  std::shared_ptr<AppCore> core_;
  std::thread::id loop_thread_;
  std::map<std::string, std::unique_ptr<GtkWebWindow>> windows_;
  // The wake adds an idle source at default priority that drains this queue on the GTK main loop's
  // thread.
  WorkQueue queue_{[this] { g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain, this, nullptr); }};
};

// home_origin_ reads spec_, which is safe because spec_ is declared, and so initialized, before
// it.
GtkWebWindow::GtkWebWindow(GtkBackend& backend, WindowSpec spec)
    : backend_(backend), spec_(std::move(spec)), home_origin_(origin_of(resolve_window_url(spec_.url))) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge is injected into the top frame only, at document start, so it exists before the
  // page's own scripts run; the window label is passed for both labels.
  const std::string bridge = bridge_script(spec_.label, spec_.label);
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::trellis", G_CALLBACK(&GtkWebWindow::on_message), this);
  webkit_user_content_manager_register_script_message_handler(content, kChannel);

  // The web view takes its own reference to the content manager, so the local one is released.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, spec_.devtools);
  // Together with on_create and the new-window policy below, this keeps pages from opening extra
  // windows.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkWebWindow::on_create), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, spec_.title.c_str());
  const int width = static_cast<int>(spec_.width), height = static_cast<int>(spec_.height);
  // Size limits apply only to resizable windows. An unset minimum becomes 0 and an unset maximum
  // G_MAXINT16, so min_width 400 alone gives a 400x0 minimum.
  if (spec_.resizable) {
    gtk_window_set_default_size(w, width, height);
    if (spec_.min_width || spec_.min_height || spec_.max_width || spec_.max_height) {
      GdkGeometry g{};
      int mask = 0;
      if (spec_.min_width || spec_.min_height) {
        g.min_width = static_cast<int>(spec_.min_width.value_or(0));
        g.min_height = static_cast<int>(spec_.min_height.value_or(0));
        mask |= GDK_HINT_MIN_SIZE;
      }
      if (spec_.max_width || spec_.max_height) {
        g.max_width = static_cast<int>(spec_.max_width.value_or(G_MAXINT16));
        g.max_height = static_cast<int>(spec_.max_height.value_or(G_MAXINT16));
        mask |= GDK_HINT_MAX_SIZE;
      }
      gtk_window_set_geometry_hints(w, nullptr, &g, GdkWindowHints(mask));
    }
  } else {
    // A fixed-size window takes the size of its content.
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  }
  gtk_window_set_resizable(w, spec_.resizable);
  gtk_window_set_decorated(w, spec_.decorations);
  gtk_window_set_deletable(w, spec_.closable);
  gtk_window_set_keep_above(w, spec_.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, spec_.skip_taskbar);
  gtk_window_set_accept_focus(w, TRUE);
  // Centering takes precedence over x and y; an explicit position needs both coordinates.
  if (spec_.center) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  } else if (spec_.x && spec_.y) {
    gtk_window_move(w, static_cast<int>(*spec_.x), static_cast<int>(*spec_.y));
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebWindow::on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
  if (spec_.maximized) gtk_window_maximize(w);
  if (spec_.fullscreen) gtk_window_fullscreen(w);
  // A hidden window still realizes its toplevel and shows the view, so a later show() displays
  // ready content and query() has a GdkWindow to read.
  if (spec_.visible) {
    gtk_widget_show_all(window_);
    if (spec_.focus) gtk_window_present(w);
  } else {
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_realize(window_);
  }
}

// mark_closing() runs at once, so the app's page calls stop being accepted even before the window
// goes. The destroy is looked up by label when it runs, so if the window is already gone it does
// nothing.
Status GtkWebWindow::close() {
  // Later, off the web view's own signal that may have asked for it.
  const std::string label = spec_.label;
  GtkBackend& backend = backend_;
  backend.core().mark_closing();
  backend.post([&backend, label] {
    if (auto* w = static_cast<GtkWebWindow*>(backend.window(label))) gtk_widget_destroy(w->widget());
  });
  return {};
}

// window_gone() deletes self, so nothing may follow this call.
void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  self->backend_.window_gone(self->spec_.label);  // deletes self
}

// A close request of the system (the window manager's WM_DELETE_WINDOW): TRUE keeps the
// window while the application holds close; once accepted, no page call starts.
gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // FALSE lets GTK destroy the window, which leads to on_destroy and window_gone().
  auto* self = static_cast<GtkWebWindow*>(data);
  return self->backend_.core().accept_close_request() ? FALSE : TRUE;
}

// Non-string messages are ignored. The page's current address is passed along for admission, and
// answers are run as script in this same window.
void GtkWebWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  const std::string message = text ? text : "";
  g_free(text);
  trace_start(g_call_traced, "first page call");
  const char* page = webkit_web_view_get_uri(self->view_);
  take_bridge_message(self->backend_.core_ptr(), self->spec_.label, message, page ? page : "",
                      [self](std::string script) { self->eval(std::move(script)); });
}

// New-window requests are always refused; navigations are allowed only to the origins
// may_navigate_to accepts. Any other decision, such as a response decision, falls through to
// WebKit's default.
gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (!uri || !self->may_navigate_to(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// The GTK folder chooser, on the loop thread.
class GtkFolderPicker : public dialog::FolderPicker {
 public:
  // The callback moves to the heap until the dialog answers; with no display it is dropped without
  // a call.
  void show(std::optional<std::string> start, dialog::FolderCallback done) override {
    if (!gdk_display_get_default()) return;  // no display: released without a call
    GtkWidget* chooser = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                     GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    if (start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
    auto* holder = new dialog::FolderCallback(std::move(done));
    g_signal_connect(chooser, "response", G_CALLBACK(&GtkFolderPicker::on_response), holder);
    gtk_widget_show_all(chooser);
  }

 private:
  // The unique_ptr takes back ownership so the callback is freed after its single call. A folder
  // is reported only on Select; Cancel or closing the dialog gives nothing. The chooser is
  // destroyed before the callback runs.
  static void on_response(GtkDialog* chooser, gint response, gpointer data) {
    std::unique_ptr<dialog::FolderCallback> done(static_cast<dialog::FolderCallback*>(data));
    std::optional<std::string> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
        folder = name;
        g_free(name);
      }
    }
    gtk_widget_destroy(GTK_WIDGET(chooser));
    (*done)(std::move(folder));
  }
};

}  // namespace

// Without a GPU render node, WebKit's DMA-BUF renderer draws every frame with the
// software GL and copies it back through shared memory, about twice the CPU of its X11
// path for the same frames. On X11 such a machine takes the X11 path, unless the user
// chose otherwise.
void choose_renderer() {
  // by type name: the X11 headers' macros clash with this file's names
  GdkDisplay* display = gdk_display_get_default();
  // Only an X11 display is affected; with no display or any other display type, nothing changes.
  if (!display || std::string_view(G_OBJECT_TYPE_NAME(display)) != "GdkX11Display") return;
  bool render_node = false;
  // Any "renderD" entry under /dev/dri counts as a render node; if the directory cannot be opened
  // there is none.
  if (GDir* dri = g_dir_open("/dev/dri", 0, nullptr)) {
    while (const char* name = g_dir_read_name(dri))
      if (g_str_has_prefix(name, "renderD")) render_node = true;
    g_dir_close(dri);
  }
  // The last argument FALSE keeps a value the user already set. This runs before any web view
  // exists, since run_gtk_backend calls it before building the backend.
  if (!render_node) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

namespace {

std::expected<void, std::string> run_gtk_backend(std::shared_ptr<AppCore> core) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display (GTK could not start)"));
  choose_renderer();
  // The backend lives on this stack frame; end_loop() clears the core's pointer to it before run()
  // returns.
  GtkBackend backend(std::move(core));
  return backend.run();
}

std::shared_ptr<dialog::FolderPicker> gtk_folder_picker() { return std::make_shared<GtkFolderPicker>(); }

}  // namespace
}  // namespace trellis::detail

// Exported with C linkage and default visibility so the module can be looked up by name; it fills
// the module's entry points for running the backend and making the folder picker.
extern "C" __attribute__((visibility("default"))) void trellis_gtk_module(trellis::detail::GtkModule* module) {
  module->run_backend = &trellis::detail::run_gtk_backend;
  module->folder_picker = &trellis::detail::gtk_folder_picker;
}

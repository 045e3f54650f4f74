// The Windows backend: Win32 top-level windows, one WebView2 each, the app's pages
// served from memory under https://trellis.localhost/, the bridge's web-message
// channel, the navigation guard, and the loop thread's message queue.
#include <windows.h>
// after windows.h
#include <dwmapi.h>

#include <WebView2.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "framework/bridge.hpp"
#include "framework/context.hpp"
#include "framework/core.hpp"
#include "framework/webview2/com.hpp"
#include "framework/webview2/runtime_source.hpp"

namespace trellis::detail {
namespace {

using webview2::Com;
using webview2::handler;
using webview2::narrow;
using webview2::widen;

// Two window classes are registered in run(): one for the app's top-level windows and one for a
// message-only window whose only job is to wake the loop thread. kRunQueued lies in the WM_APP
// range, so it cannot clash with a system message.
constexpr const wchar_t* kWindowClass = L"TrellisWebViewWindow";
constexpr const wchar_t* kQueueClass = L"TrellisLoopQueue";
constexpr UINT kRunQueued = WM_APP + 1;
// At 96 DPI one logical unit is one pixel; scaled() and the "scale_factor" query divide by it, so
// 144 DPI gives a factor of 1.5.
constexpr double kLogicalDpi = 96.0;

// The runtime's minimum version this SDK's interfaces need.
constexpr const wchar_t* kTargetBrowserVersion = TRELLIS_WEBVIEW2_TARGET_VERSION;

// ---- the environment options the backend hands to the loader ---------------------------

class EnvironmentOptions final : public webview2::ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  // Only the getters carry values; every setter returns E_NOTIMPL, so the options the loader reads
  // cannot be changed through this object.
  EnvironmentOptions() : ComObject(IID_ICoreWebView2EnvironmentOptions) {}
  // No additional browser arguments and the system's language: nothing of the user's
  // environment reaches the browser's command line.
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy(L"", value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy(kTargetBrowserVersion, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  // Single sign-on with the system's primary account is always reported as off; a null out-pointer
  // gets E_POINTER, as in copy().
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

 private:
  // Out strings of a COM interface are allocated with CoTaskMemAlloc so that the caller can free
  // them. The byte count includes the terminator: an empty text takes one wchar_t, a
  // three-character text four.
  static HRESULT copy(const wchar_t* text, LPWSTR* out) {
    if (!out) return E_POINTER;
    const std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, text, bytes);
    return S_OK;
  }
};

// ---- the app's addresses ---------------------------------------------------------------

int hex_value(char c) {
  // Returns -1 for any character that is not a hex digit; asset_key then keeps a malformed escape
  // as literal text.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The asset key of an address of the app's origin: its path, percent-decoded, without
// query or fragment; "/" is the index page. Empty for any other address.
std::string asset_key(std::string_view uri) {
  // Only an address whose origin equals kAppOrigin yields a key; every other address gives an
  // empty string, which on_resource treats as not ours.
  const std::string origin = origin_of(uri);
  if (origin != kAppOrigin) return {};
  std::string_view path = uri.substr(origin.size());
  // The query and fragment are cut before decoding, so "/app.js?v=2#top" becomes "/app.js".
  path = path.substr(0, path.find_first_of("?#"));
  std::string key;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // An escape needs two characters after the '%'. "/my%20file.css" becomes "/my file.css", while
    // a trailing "%2" or "%zz" is copied unchanged.
    if (path[i] == '%' && i + 2 < path.size()) {
      const int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // The decoded byte is appended as is: "%2F" gives 2*16+15 = 47, the character '/'.
        key += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    key += path[i];
  }
  // Only an empty path and "/" map to the index page; any other path ending in '/' is looked up as
  // written.
  if (key.empty() || key == "/") key = "/index.html";
  return key;
}

class WebViewBackend;

// One top-level window and, once attach() has had its controller, the web view inside it. Until
// then view_ is null and eval() queues its scripts.
class WebViewWindow : public NativeWindow {
 public:
  WebViewWindow(WebViewBackend& backend, WindowSpec spec);
  ~WebViewWindow() override;

  // False when CreateWindowExW failed in the constructor; run() checks this right after
  // construction and reads GetLastError.
  bool created() const { return hwnd_ != nullptr; }
  HWND hwnd() const { return hwnd_; }

  const WindowSpec& spec() const override { return spec_; }
  // The length is read first, and the buffer gets one extra slot for the terminator that
  // GetWindowTextW writes. An empty title gives n = 0, a one-slot buffer and an empty string.
  std::string title() const override {
    const int n = GetWindowTextLengthW(hwnd_);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    GetWindowTextW(hwnd_, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(n));
    return narrow(text);
  }
  // failure() reads GetLastError, so it must be called straight after the failing call.
  Status set_title(std::string_view title) override {
    if (!SetWindowTextW(hwnd_, widen(title).c_str())) return failure("SetWindowTextW");
    return {};
  }
  Status show() override {
    ShowWindow(hwnd_, SW_SHOW);
    return {};
  }
  Status hide() override {
    ShowWindow(hwnd_, SW_HIDE);
    return {};
  }
  Status set_focus() override {
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
    return {};
  }
  Status close() override;
  Status start_dragging() override {
    // The system's own move loop, as a press on a title bar starts it; posted, so that
    // the loop does not run inside the web view's message callback.
    ReleaseCapture();
    POINT at{};
    GetCursorPos(&at);
    // WM_NCLBUTTONDOWN with HTCAPTION makes the default window procedure act as if the title bar
    // had been pressed; the point is in screen coordinates, as that message expects.
    PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
    return {};
  }
  // Only maximizing is refused for a non-maximizable window; a restore request always goes
  // through.
  Status set_maximized(bool on) override {
    if (on && !spec_.maximizable) return std::unexpected(std::string("the window is not maximizable"));
    ShowWindow(hwnd_, on ? SW_MAXIMIZE : SW_RESTORE);
    return {};
  }
  Status minimize() override {
    if (!spec_.minimizable) return std::unexpected(std::string("the window is not minimizable"));
    ShowWindow(hwnd_, SW_MINIMIZE);
    return {};
  }
  // Both rectangles are read before the name is matched. An unknown name gives nullopt, and
  // "is_fullscreen" is always false. The client rectangle starts at 0,0, so its right and bottom
  // are the inner width and height. At 120 DPI "scale_factor" is 1.25.
  std::optional<nlohmann::json> query(std::string_view name) const override {
    RECT window{}, client{};
    GetWindowRect(hwnd_, &window);
    GetClientRect(hwnd_, &client);
    POINT origin{0, 0};
    ClientToScreen(hwnd_, &origin);
    if (name == "is_visible") return IsWindowVisible(hwnd_) != FALSE;
    if (name == "is_focused") return GetForegroundWindow() == hwnd_;
    if (name == "is_maximized") return IsZoomed(hwnd_) != FALSE;
    if (name == "is_minimized") return IsIconic(hwnd_) != FALSE;
    if (name == "is_fullscreen") return false;
    if (name == "scale_factor") return dpi() / kLogicalDpi;
    if (name == "inner_size") return nlohmann::json{{"width", client.right}, {"height", client.bottom}};
    if (name == "outer_size")
      return nlohmann::json{{"width", window.right - window.left}, {"height", window.bottom - window.top}};
    if (name == "inner_position") return nlohmann::json{{"x", origin.x}, {"y", origin.y}};
    if (name == "outer_position") return nlohmann::json{{"x", window.left}, {"y", window.top}};
    return std::nullopt;
  }
  // Scripts that come before on_controller has set view_ are kept in order and run after Navigate
  // there. ExecuteScript gets no completion handler, so any result is dropped.
  void eval(std::string script) override {
    if (!view_) {
      pending_scripts_.push_back(std::move(script));  // the page is not there yet
      return;
    }
    view_->ExecuteScript(widen(script).c_str(), nullptr);
  }

  // The web view in the window's client area, once the environment is there.
  HRESULT attach(ICoreWebView2Environment* environment);
  // Reached through window_proc for every message once WM_NCCREATE has stored this in the window's
  // user data.
  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);

 private:
  static Status failure(const char* what) {
    return std::unexpected(std::string(what) + ": " + webview2::com_failure(HRESULT_FROM_WIN32(GetLastError())));
  }
  // GetDpiForWindow returns 0 for a handle it cannot use; the fallback of 96 keeps scaled() from
  // collapsing every size to zero.
  UINT dpi() const {
    const UINT d = GetDpiForWindow(hwnd_);
    return d == 0 ? 96 : d;
  }
  // Rounds half up: 800 logical units at 120 DPI give 800*120/96 + 0.5 = 1000.5, so 1000 pixels;
  // at 144 DPI they give 1200.
  int scaled(double logical) const { return static_cast<int>(logical * dpi() / kLogicalDpi + 0.5); }
  void place();
  // The web view always covers the whole client area. Before the controller exists there is
  // nothing to size, so on_controller calls this again once it does.
  void fit_web_view() {
    if (!controller_) return;
    RECT client{};
    GetClientRect(hwnd_, &client);
    controller_->put_Bounds(client);
  }
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  void configure(ICoreWebView2Settings* settings);
  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  // A navigation is allowed only to the app's origin or to the origin of this window's configured
  // URL. An empty home origin never matches, so it cannot let a target with an empty origin
  // through.
  bool may_navigate_to(std::string_view uri) const {
    const std::string origin = origin_of(uri);
    return origin == kAppOrigin || (!home_origin_.empty() && origin == home_origin_);
  }

  // The backend owns every window through windows_ or finished_, so this reference outlives the
  // window. home_origin_ is fixed at construction, and view_ and controller_ stay null until
  // on_controller.
  WebViewBackend& backend_;
  WindowSpec spec_;
  std::string home_origin_;
  HWND hwnd_ = nullptr;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  std::vector<std::string> pending_scripts_;
};

// Runs the loop on one thread, owns the windows by label, and gives the core its posting and
// window lookup.
class WebViewBackend : public Backend {
 public:
  // The loop thread is the thread that constructs the backend; run_backend constructs it and calls
  // run() on that same thread.
  explicit WebViewBackend(std::shared_ptr<AppCore> core)
      : core_(std::move(core)), loop_thread_(std::this_thread::get_id()) {}
  ~WebViewBackend() override {
    if (queue_window_) DestroyWindow(queue_window_);
    if (icon_) DestroyIcon(icon_);
  }

  // The queue's wake callback posts kRunQueued to the message-only window, and queue_proc then
  // drains the work on the loop thread. The result is whatever the queue's push reports.
  bool post(std::move_only_function<void()> work) override { return queue_.push(std::move(work)); }
  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }
  NativeWindow* window(std::string_view label) override { return find_window(windows_, label); }
  std::vector<std::string> window_labels() const override { return labels_of(windows_); }

  std::expected<void, std::string> run();

  AppCore& core() { return *core_; }
  const std::shared_ptr<AppCore>& core_ptr() const { return core_; }
  HICON icon() const { return icon_; }

  // The start failed after the loop began: the loop ends and run() reports it.
  void fail(std::string why) {
    // Only the first reason is kept, but every call still marks closing and destroys the windows.
    // The handles are collected first because each DestroyWindow reaches window_gone, which erases
    // from windows_ while the loop would still be walking it. PostQuitMessage then ends the
    // GetMessageW loop in run().
    if (!failure_) failure_ = std::move(why);
    core_->mark_closing();
    std::vector<HWND> open;
    for (auto& [label, w] : windows_) open.push_back(w->hwnd());
    for (HWND hwnd : open) DestroyWindow(hwnd);  // each leaves windows_ on its way
    PostQuitMessage(0);
  }
  void window_gone(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Moving the window into finished_ keeps the object alive until run() clears finished_ after
    // the loop. When the last window goes, the loop is asked to end.
    finished_.push_back(std::move(it->second));  // released after the loop: COM calls may still be on the stack
    windows_.erase(it);
    if (windows_.empty()) PostQuitMessage(0);
  }

 private:
  static LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunQueued) {
      // The user data is set in run() right after the queue window is made, so a message that
      // arrives earlier finds null and is skipped.
      auto* self = reinterpret_cast<WebViewBackend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (self) self->queue_.drain();
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  void end_loop() {
    // The queue is closed before the core loses its backend, so nothing more is handed to a
    // backend that is about to go.
    queue_.close();
    core_->set_backend(nullptr);
  }
  void make_icon();
  void wait_for_browser_exit();

  std::shared_ptr<AppCore> core_;
  std::thread::id loop_thread_;
  std::unique_ptr<webview2::Session> session_;
  Com<ICoreWebView2Environment> environment_;
  std::map<std::string, std::unique_ptr<WebViewWindow>> windows_;
  std::vector<std::unique_ptr<WebViewWindow>> finished_;
  // queue_'s wake callback reads queue_window_ each time it is called, not once when the queue is
  // built. run() sets queue_window_ before the core can post.
  HWND queue_window_ = nullptr;
  HICON icon_ = nullptr;
  // The loop thread is woken through a message-only window of its own.
  WorkQueue queue_{[this] { PostMessageW(queue_window_, kRunQueued, 0, 0); }};
  // Holds the first reason passed to fail(); run() returns it after a full teardown.
  std::optional<std::string> failure_;
};

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // lpCreateParams is the this pointer given to CreateWindowExW. Messages sent before WM_NCCREATE,
  // such as WM_GETMINMAXINFO, find no pointer and get default handling, as do messages after the
  // destructor clears the user data.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WebViewWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->on_message(message, wparam, lparam);
}

// The initializer reads spec_ because spec has already been moved from. This depends on spec_
// being declared before home_origin_.
WebViewWindow::WebViewWindow(WebViewBackend& backend, WindowSpec spec)
    : backend_(backend), spec_(std::move(spec)), home_origin_(origin_of(resolve_window_url(spec_.url))) {
  // A caption and a system menu give the window what the system's frame gives (the
  // shadow, the taskbar's minimize and close, Alt+Space); the frame itself is drawn as
  // client area when decorations are off.
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  if (spec_.minimizable) style |= WS_MINIMIZEBOX;
  // The maximize box needs the window to be resizable as well.
  if (spec_.maximizable && spec_.resizable) style |= WS_MAXIMIZEBOX;
  if (spec_.resizable) style |= WS_THICKFRAME;
  DWORD ex_style = 0;
  if (spec_.always_on_top) ex_style |= WS_EX_TOPMOST;
  // A tool window has no taskbar button.
  if (spec_.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
  hwnd_ = CreateWindowExW(ex_style, kWindowClass, widen(spec_.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  // If creation failed, hwnd_ stays null and nothing else is set up; created() reports this to
  // run().
  if (!hwnd_) return;
  // Only the system menu's Close item is greyed here; the window style is left as it is.
  if (!spec_.closable)
    if (HMENU menu = GetSystemMenu(hwnd_, FALSE)) EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  // run() makes the icon before it creates any window. The same image serves both the big and the
  // small size.
  if (HICON icon = backend_.icon()) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  if (!spec_.decorations) {
    // The system's shadow stays with a frame that reaches one pixel into the client area.
    const MARGINS margins{1, 1, 1, 1};
    DwmExtendFrameIntoClientArea(hwnd_, &margins);
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The window is placed before it is shown, so it first appears at its final size and place.
  place();
  // Unlike the maximize box, this does not require resizable.
  if (spec_.maximized && spec_.maximizable) ShowWindow(hwnd_, SW_MAXIMIZE);
  if (spec_.visible) {
    // With focus off, the window is shown without being activated.
    ShowWindow(hwnd_, spec_.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (spec_.focus) SetForegroundWindow(hwnd_);
  }
}

// The user data is cleared before DestroyWindow, so the messages this destruction sends reach
// DefWindowProcW and not on_message or window_gone. IsWindow skips a window that WM_DESTROY has
// already ended.
WebViewWindow::~WebViewWindow() {
  if (controller_) controller_->Close();
  if (hwnd_ && IsWindow(hwnd_)) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

// The configured logical size in the pixels of the monitor the window opens on (the one
// under the pointer), centred on that monitor's work area or at the configured place.
void WebViewWindow::place() {
  POINT pointer{};
  GetCursorPos(&pointer);
  // The monitor is the one under the pointer; a pointer outside every monitor falls back to the
  // primary one.
  HMONITOR monitor = MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  const RECT work = info.rcWork;
  // On that monitor first, so that the DPI read is the monitor's.
  SetWindowPos(hwnd_, nullptr, work.left, work.top, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
  RECT frame{0, 0, scaled(spec_.width), scaled(spec_.height)};
  // With decorations, the rectangle grows by the frame for the current style and DPI, so the
  // client area gets the configured size. Without them, WM_NCCALCSIZE makes the whole window
  // client area, so no growth is needed.
  if (spec_.decorations)
    AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi());
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int x = work.left, y = work.top;
  // The window is centred unless both x and y are given, and center wins over them. With a work
  // area 1920 wide starting at 0 and a window 1000 wide, x = (1920 - 1000) / 2 = 460.
  if (spec_.center || !(spec_.x && spec_.y)) {
    x = work.left + ((work.right - work.left) - width) / 2;
    y = work.top + ((work.bottom - work.top) - height) / 2;
  } else {
    // Configured coordinates count from the monitor's full rectangle, not its work area, and are
    // scaled by the window's DPI.
    x = info.rcMonitor.left + scaled(*spec_.x);
    y = info.rcMonitor.top + scaled(*spec_.y);
  }
  SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Closing is marked at once, but the window is destroyed later. The posted work copies the label
// and the backend reference, not this, and does nothing if the window has already gone.
Status WebViewWindow::close() {
  // Later, off the web view's own callback that may have asked for it.
  const std::string label = spec_.label;
  WebViewBackend& backend = backend_;
  backend.core().mark_closing();
  backend.post([&backend, label] {
    if (auto* w = static_cast<WebViewWindow*>(backend.window(label))) DestroyWindow(w->hwnd());
  });
  return {};
}

LRESULT WebViewWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      // Without decorations the whole window is client area.
      if (wparam && !spec_.decorations && !IsZoomed(hwnd_)) return 0;
      break;
    case WM_CLOSE:
      // A close request of the system (Alt+F4, the taskbar, another program's WM_CLOSE):
      // refused while the application holds close; once accepted, no page call starts.
      if (!backend_.core().accept_close_request()) return 0;
      DestroyWindow(hwnd_);
      return 0;
    // The controller is closed before window_gone, which may post the quit that ends the loop.
    case WM_DESTROY:
      if (controller_) {
        controller_->Close();
        controller_.reset();
      }
      view_.reset();
      backend_.window_gone(spec_.label);  // the window object lives until the loop ends
      return 0;
    case WM_SIZE:
      // Keeps the web view's bounds equal to the new client area; a resize caused by WM_DPICHANGED
      // also passes through here.
      fit_web_view();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // Tells the web view that its parent moved; default handling still follows.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      // Focus given to the window is passed on into the web view.
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DPICHANGED: {
      // The system's suggestion keeps the logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // lparam points to a rectangle in the new DPI's pixels.
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO:
      // hwnd_ is still null while CreateWindowExW runs. Setting the minimum and maximum track size
      // to the current size stops resizing by dragging the frame; a rectangle with no width is
      // left alone.
      if (!spec_.resizable && hwnd_) {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        RECT r{};
        GetWindowRect(hwnd_, &r);
        if (r.right > r.left) limits->ptMinTrackSize = limits->ptMaxTrackSize = {r.right - r.left, r.bottom - r.top};
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

HRESULT WebViewWindow::attach(ICoreWebView2Environment* environment) {
  // The environment is kept because on_resource builds its responses through it.
  environment_ = Com<ICoreWebView2Environment>::ref(environment);
  const std::string label = spec_.label;
  WebViewBackend& backend = backend_;
  auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [&backend, label](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        auto* w = static_cast<WebViewWindow*>(backend.window(label));
        if (!w) return S_OK;  // the window went meanwhile
        return w->on_controller(result, controller);
      });
  return environment->CreateCoreWebView2Controller(hwnd_, done.get());
}

// Host objects, default context menus, zoom controls, the status bar and the built-in error page
// are turned off. DevTools follow the window spec.
void WebViewWindow::configure(ICoreWebView2Settings* settings) {
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreDefaultScriptDialogsEnabled(TRUE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreDevToolsEnabled(spec_.devtools ? TRUE : FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsBuiltInErrorPageEnabled(FALSE);
  Com<ICoreWebView2Settings> base = Com<ICoreWebView2Settings>::ref(settings);
  // Each newer settings interface is used only if the runtime provides it; on an older runtime the
  // query fails and that setting is skipped.
  if (auto s3 = base.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  if (auto s4 = base.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
    s4->put_IsPasswordAutosaveEnabled(FALSE);
    s4->put_IsGeneralAutofillEnabled(FALSE);
  }
  if (auto s5 = base.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) s5->put_IsPinchZoomEnabled(FALSE);
  if (auto s6 = base.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) s6->put_IsSwipeNavigationEnabled(FALSE);
}

// Keys that would reload, navigate, zoom, print, find, save or open the page's tools do
// nothing: a reload mid-install would lose the progress screen.
bool swallowed_key(UINT key, bool ctrl, bool shift, bool alt, bool devtools) {
  // Example: F5 alone returns true. Ctrl+R also returns true, through the ctrl list below.
  if (key == VK_F5 || key == VK_BROWSER_REFRESH || key == VK_BROWSER_BACK || key == VK_BROWSER_FORWARD ||
      key == VK_BROWSER_HOME || key == VK_BROWSER_SEARCH || key == VK_F3 || key == VK_F7 || key == VK_PRINT)
    return true;
  // F12 and Ctrl+Shift+I, J or C are swallowed only while DevTools are off.
  if (!devtools && (key == VK_F12 || (ctrl && shift && (key == 'I' || key == 'J' || key == 'C')))) return true;
  // Alt+Left, Alt+Right and Alt+Home are back, forward and home.
  if (alt && (key == VK_LEFT || key == VK_RIGHT || key == VK_HOME)) return true;
  if (ctrl) {
    switch (key) {
      // This list also holds Ctrl+0 and the plus and minus keys for zoom, Ctrl+Tab, and
      // Ctrl+PageUp/PageDown.
      case 'R': case 'F': case 'G': case 'P': case 'S': case 'O': case 'N': case 'T': case 'W': case 'U': case 'H':
      case 'J': case 'D': case 'L': case 'K': case 'E': case '0': case VK_NUMPAD0: case VK_OEM_PLUS: case VK_OEM_MINUS:
      case VK_ADD: case VK_SUBTRACT: case VK_PRIOR: case VK_NEXT: case VK_TAB:
        return true;
      default:
        break;
    }
  }
  return false;
}

HRESULT WebViewWindow::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  // Any failure here ends the whole start through fail(). S_OK is still returned, because the
  // error has already been reported there.
  if (FAILED(result) || !controller) {
    backend_.fail("the web view cannot be created: " + webview2::com_failure(FAILED(result) ? result : E_POINTER));
    return S_OK;
  }
  controller_ = Com<ICoreWebView2Controller>::ref(controller);
  if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
    backend_.fail("the web view cannot be created: it has no page");
    return S_OK;
  }
  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) configure(settings.get());

  const std::string label = spec_.label;
  WebViewBackend& backend = backend_;
  // Every handler below captures the backend and the label, not this, and looks the window up on
  // each event. Once window_gone has removed the window, they do nothing, except the navigation
  // guard, which then cancels.
  auto self = [&backend, label] { return static_cast<WebViewWindow*>(backend.window(label)); };
  // One token serves every registration and is overwritten each time; no handler is removed later.
  EventRegistrationToken token{};

  // The bridge script is registered before the first Navigate, so it runs in every document before
  // that document's own scripts.
  view_->AddScriptToExecuteOnDocumentCreated(widen(bridge_script(spec_.label, spec_.label)).c_str(), nullptr);
  view_->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            if (auto* w = self()) return w->on_web_message(args);
            return S_OK;
          })
          .get(),
      &token);
  // Only requests to the app's origin reach on_resource; each one is answered from the assets in
  // memory.
  const std::wstring filter = widen(std::string(kAppOrigin) + "/*");
  view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view_->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            if (auto* w = self()) return w->on_resource(args);
            return S_OK;
          })
          .get(),
      &token);
  view_->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            const std::string target = SUCCEEDED(args->get_Uri(&uri)) ? webview2::take_co_string(uri) : std::string();
            auto* w = self();
            // A target whose address cannot be read is checked as an empty string. A navigation
            // goes ahead only while the window exists and the target's origin is allowed.
            if (!w || !w->may_navigate_to(target)) args->put_Cancel(TRUE);
            return S_OK;
          })
          .get(),
      &token);
  view_->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            args->put_Handled(TRUE);  // handled, with no window: nothing opens
            return S_OK;
          })
          .get(),
      &token);
  view_->add_PermissionRequested(
      handler<ICoreWebView2PermissionRequestedEventHandler>(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
            // Every permission a page asks for, such as camera or location, is denied.
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
          })
          .get(),
      &token);
  if (auto v4 = view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    v4->add_DownloadStarting(handler<ICoreWebView2DownloadStartingEventHandler>(
                                 IID_ICoreWebView2DownloadStartingEventHandler,
                                 [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
                                   // Every download is cancelled, but only on runtimes that
                                   // provide ICoreWebView2_4.
                                   args->put_Cancel(TRUE);
                                   return S_OK;
                                 })
                                 .get(),
                             &token);
  }
  const bool devtools = spec_.devtools;
  controller_->add_AcceleratorKeyPressed(
      handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
          IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
          [devtools](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_KEY_EVENT_KIND kind{};
            UINT key = 0;
            if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
            if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
              return S_OK;
            // The event gives only the virtual key, so modifiers are read from the live keyboard
            // state; a negative value means the key is down. A system key-down means Alt is held.
            const bool ctrl = GetAsyncKeyState(VK_CONTROL) < 0, shift = GetAsyncKeyState(VK_SHIFT) < 0;
            const bool alt = kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN || GetAsyncKeyState(VK_MENU) < 0;
            if (swallowed_key(key, ctrl, shift, alt, devtools)) args->put_Handled(TRUE);
            return S_OK;
          })
          .get(),
      &token);

  // Order: the view is sized and shown, then focused if the window already has focus, then
  // navigated. Only after that are the scripts that eval() queued before the view existed run.
  fit_web_view();
  controller_->put_IsVisible(TRUE);
  if (GetFocus() == hwnd_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  view_->Navigate(widen(resolve_window_url(spec_.url)).c_str());
  for (auto& script : std::exchange(pending_scripts_, {})) view_->ExecuteScript(widen(script).c_str(), nullptr);
  return S_OK;
}

HRESULT WebViewWindow::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  // A request that cannot be read gets no response.
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LPWSTR raw_uri = nullptr;
  const std::string uri = SUCCEEDED(request->get_Uri(&raw_uri)) ? webview2::take_co_string(raw_uri) : std::string();
  const std::string key = asset_key(uri);
  if (key.empty()) return S_OK;  // not ours: the filter never sends one
  std::optional<std::vector<std::uint8_t>> body;
  // With no assets callback, or when it returns nullopt, the answer is a 404. A missing "/a.js"
  // gets the text "404 Not Found: /a.js" and a newline.
  if (backend_.core().config().assets) body = backend_.core().config().assets(key);
  int status = 200;
  const wchar_t* reason = L"OK";
  std::string type;
  if (body) {
    type = std::string(content_type_for(key));
  } else {
    status = 404;
    reason = L"Not Found";
    type = "text/plain; charset=utf-8";
    const std::string text = "404 Not Found: " + key + "\n";
    body.emplace(text.begin(), text.end());
  }
  // GlobalAlloc gets at least one byte, so an empty asset still has a valid block; SetSize below
  // cuts the stream back to the real length of 0.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, body->empty() ? 1 : body->size());
  if (!memory) return E_OUTOFMEMORY;
  if (void* bytes = GlobalLock(memory)) {
    if (!body->empty()) std::memcpy(bytes, body->data(), body->size());
    GlobalUnlock(memory);
  }
  Com<IStream> stream;
  // With TRUE, the stream frees the memory when it is released; only when the stream could not be
  // made is it freed here.
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, stream.put()))) {
    GlobalFree(memory);
    return E_OUTOFMEMORY;
  }
  ULARGE_INTEGER size;
  size.QuadPart = body->size();
  // A stream made on a global block starts at the block's size, which for an empty body is one
  // byte; SetSize makes it the body's exact length.
  stream->SetSize(size);
  const std::wstring headers = widen("Content-Type: " + type);
  Com<ICoreWebView2WebResourceResponse> response;
  // If the response cannot be created, no response is set.
  if (SUCCEEDED(environment_->CreateWebResourceResponse(stream.get(), status, reason, headers.c_str(), response.put())))
    args->put_Response(response.get());
  return S_OK;
}

HRESULT WebViewWindow::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw_text = nullptr;
  // Messages that are not strings are ignored.
  if (FAILED(args->TryGetWebMessageAsString(&raw_text))) return S_OK;  // the bridge sends text only
  const std::string text = webview2::take_co_string(raw_text);
  LPWSTR raw_source = nullptr;
  // The page's address goes to the bridge along with the text, so the core can tell which page
  // made the call. If the source cannot be read, it is empty.
  const std::string page = SUCCEEDED(args->get_Source(&raw_source)) ? webview2::take_co_string(raw_source) : std::string();
  // Any script the bridge hands back is run in this window through eval(), so it is queued if the
  // view is not there yet.
  take_bridge_message(backend_.core_ptr(), spec_.label, text, page, [this](std::string script) { eval(std::move(script)); });
  return S_OK;
}

void WebViewBackend::make_icon() {
  const auto& icon = core_->config().default_icon;
  // The pixel data must be exactly width*height*4 bytes; a 16x16 icon needs 1024. Otherwise there
  // is no icon, and windows keep the default.
  if (!icon || icon->width == 0 || icon->height == 0 || icon->rgba.size() != std::size_t(icon->width) * icon->height * 4)
    return;
  // An icon resource in memory: the header, the colour rows bottom-up in BGRA, and an
  // empty AND mask (the alpha channel decides).
  const std::uint32_t w = icon->width, h = icon->height;
  // The mask has one bit per pixel, and each row is padded to 32 bits. Width 16 gives (16+31)/32*4
  // = 4 bytes, and width 33 gives 8. A 16x16 resource is 40 + 1024 + 64 = 1128 bytes.
  const std::uint32_t mask_row = ((w + 31) / 32) * 4;
  std::vector<std::uint8_t> resource(sizeof(BITMAPINFOHEADER) + std::size_t(w) * h * 4 + std::size_t(mask_row) * h);
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(resource.data());
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = static_cast<LONG>(w);
  // In an icon resource the height counts the colour bitmap and the mask together, hence twice the
  // image height.
  header->biHeight = static_cast<LONG>(h * 2);
  header->biPlanes = 1;
  header->biBitCount = 32;
  header->biCompression = BI_RGB;
  std::uint8_t* pixels = resource.data() + sizeof(BITMAPINFOHEADER);
  for (std::uint32_t row = 0; row < h; ++row) {
    // Bitmap rows are stored bottom-up, so resource row 0 takes the image's last row.
    const std::uint8_t* from = icon->rgba.data() + std::size_t(h - 1 - row) * w * 4;
    std::uint8_t* to = pixels + std::size_t(row) * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      // Red and blue swap places, turning RGBA into BGRA; green and alpha stay where they are.
      to[x * 4 + 0] = from[x * 4 + 2];
      to[x * 4 + 1] = from[x * 4 + 1];
      to[x * 4 + 2] = from[x * 4 + 0];
      to[x * 4 + 3] = from[x * 4 + 3];
    }
  }
  // If creation fails, icon_ stays null and the windows get no icon.
  icon_ = CreateIconFromResourceEx(resource.data(), static_cast<DWORD>(resource.size()), TRUE, 0x00030000,
                                   static_cast<int>(w), static_cast<int>(h), LR_DEFAULTCOLOR);
}

// The browser's processes hold files of the data folder until they have ended.
void WebViewBackend::wait_for_browser_exit() {
  // The newer interface is queried before this reference is released. A runtime without it is not
  // waited for.
  auto env5 = environment_.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
  environment_.reset();
  if (!env5) return;
  // The flag is set only while this thread dispatches the messages below, and the handler is
  // removed before return, so a local is enough.
  bool exited = false;
  EventRegistrationToken token{};
  if (FAILED(env5->add_BrowserProcessExited(
          handler<ICoreWebView2BrowserProcessExitedEventHandler>(
              IID_ICoreWebView2BrowserProcessExitedEventHandler,
              [&exited](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) -> HRESULT {
                exited = true;
                return S_OK;
              })
              .get(),
          &token)))
    return;
  // The event arrives through this thread's messages; a browser that never reports its
  // end is not waited for past a few seconds.
  const ULONGLONG until = GetTickCount64() + 5000;
  MSG msg;
  while (!exited && GetTickCount64() < until) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  env5->remove_BrowserProcessExited(token);
}

// Order: the session, the two window classes, the queue window, the icon, the core's backend, the
// windows, the environment request, setup, the loop, then teardown. Each failure before the loop
// undoes what exists and returns its reason.
std::expected<void, std::string> WebViewBackend::run() {
  auto session = webview2::open_session();
  if (!session) return std::unexpected(session.error());
  session_ = std::move(*session);

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW queue_class{};
  queue_class.cbSize = sizeof queue_class;
  queue_class.lpfnWndProc = &WebViewBackend::queue_proc;
  queue_class.hInstance = instance;
  queue_class.lpszClassName = kQueueClass;
  // Registration results are not checked. A class that is missing makes the CreateWindowExW below
  // fail, and that failure is reported.
  RegisterClassExW(&queue_class);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);

  // HWND_MESSAGE makes a message-only window: it is never shown and receives only posted and sent
  // messages.
  HWND queue = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!queue) return std::unexpected("the event loop cannot start: " + webview2::com_failure(HRESULT_FROM_WIN32(GetLastError())));
  SetWindowLongPtrW(queue, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  queue_window_ = queue;  // before the core is given the backend: nothing is posted until then
  make_icon();
  core_->set_backend(this);

  // Windows are created in configuration order, before the environment exists. Their web views
  // come later, in the created callback, in label order. If one window fails, those already made
  // are destroyed.
  for (const auto& spec : core_->config().windows) {
    auto w = std::make_unique<WebViewWindow>(*this, spec);
    if (!w->created()) {
      const std::string why = "the window cannot be created: " + webview2::com_failure(HRESULT_FROM_WIN32(GetLastError()));
      windows_.clear();
      end_loop();
      return std::unexpected(why);
    }
    windows_.emplace(spec.label, std::move(w));
  }

  auto options = Com<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions);
  auto created = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        if (FAILED(result) || !environment) {
          fail("the WebView2 runtime cannot be started: " + webview2::com_failure(FAILED(result) ? result : E_POINTER));
          return S_OK;
        }
        environment_ = Com<ICoreWebView2Environment>::ref(environment);
        for (auto& [label, w] : windows_)
          if (const HRESULT hr = w->attach(environment); FAILED(hr)) {
            fail("the web view cannot be created: " + webview2::com_failure(hr));
            break;
          }
        return S_OK;
      });
  const std::wstring& folder = session_->browser_folder();
  // An empty browser folder is passed as null.
  const HRESULT started = session_->create()(folder.empty() ? nullptr : folder.c_str(),
                                             session_->data_folder().c_str(), options.get(), created.get());
  if (FAILED(started)) {
    windows_.clear();
    end_loop();
    return std::unexpected("the WebView2 runtime cannot be started: " + webview2::com_failure(started));
  }

  // Setup runs once the windows exist but before the loop, so before any web view has been
  // created.
  core_->run_setup();
  if (auto s = core_->setup_result(); !s) {
    windows_.clear();
    end_loop();
    return std::unexpected("the setup hook failed: " + s.error());
  }
  // With no windows, nothing would ever post the quit, so the loop is not entered.
  if (!windows_.empty()) {
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on error, and both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The queue is closed first, so nothing is posted into teardown. Windows still open are
  // destroyed, and those kept in finished_ are then released. The browser's exit is awaited before
  // the session goes.
  end_loop();
  windows_.clear();
  finished_.clear();
  wait_for_browser_exit();
  session_.reset();  // the loader unloaded, the run's folder removed
  if (failure_) return std::unexpected(*failure_);
  return {};
}

}  // namespace

std::expected<void, std::string> run_backend(std::shared_ptr<AppCore> core) {
  // COM is started single-threaded on this thread, which becomes the loop thread because the
  // backend is constructed here.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return std::unexpected("COM cannot start on the event loop's thread: " + webview2::com_failure(com));
  std::expected<void, std::string> result;
  {
    // The backend lives in an inner scope, so its COM objects are released before CoUninitialize.
    WebViewBackend backend(std::move(core));
    result = backend.run();
  }
  CoUninitialize();
  return result;
}

}  // namespace trellis::detail

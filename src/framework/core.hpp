// Inside the framework: the application core shared by every handle, and the interface
// of a backend (event loop and native windows). Not for applications.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/builder.hpp"

namespace trellis {
class PermissionAuthority;
}

namespace trellis::detail {

// The app's own origin: a scheme of its own on WebKitGTK, an https host name of its own
// on WebView2 (the build names the backend's).
inline constexpr std::string_view kAppOrigin = TRELLIS_APP_ORIGIN;

// What the framework realises of one window's settings.
struct WindowSpec {
  std::string label = "main";
  std::string url = "index.html";  // an app page path, or an absolute address
  std::string title;
  double width = 800, height = 600;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool devtools = false;
};

struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

using AssetLookup = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view key)>;

// Everything the framework runs on, taken from the application's context.
struct RunConfig {
  std::vector<WindowSpec> windows;
  std::optional<Icon> default_icon;
  AssetLookup assets;
  // nullptr: plugin calls of the local page are admitted without a check (test apps).
  std::shared_ptr<const PermissionAuthority> authority;
};

// The app's address for a configured window URL: app page paths become
// "<app origin>/<path>", absolute addresses stay.
std::string resolve_window_url(std::string_view url);
// "scheme://host[:port]" of an absolute address; empty when it has none.
std::string origin_of(std::string_view url);

// One native window, used on the loop thread only.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual const WindowSpec& spec() const = 0;
  virtual std::string title() const = 0;
  virtual Status set_title(std::string_view title) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status close() = 0;
  virtual Status start_dragging() = 0;
  virtual Status set_maximized(bool on) = 0;
  virtual Status minimize() = 0;
  // Cheap read-only facts: "is_visible", "is_focused", "is_maximized", "is_minimized",
  // "is_fullscreen", "inner_size", "outer_size", "inner_position", "outer_position",
  // "scale_factor". Nothing for a query it cannot answer.
  virtual std::optional<nlohmann::json> query(std::string_view name) const = 0;
  // Runs script in the window's page.
  virtual void eval(std::string script) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Queues work to the loop thread, in order. False (work dropped) once the loop ended.
  virtual bool post(std::move_only_function<void()> work) = 0;
  virtual bool on_loop_thread() const = 0;
  // On the loop thread.
  virtual NativeWindow* window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
};

// A backend's queue of work for its loop thread, posted from any thread and run in
// order. `wake` asks the loop to drain() soon; it is called for the first work after a
// drain. Once closed, what is queued is dropped and later work is refused.
class WorkQueue {
 public:
  explicit WorkQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  bool push(std::move_only_function<void()> work) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    const bool wake = queue_.empty();
    queue_.push_back(std::move(work));
    if (wake) wake_();
    return true;
  }
  void drain() {
    std::vector<std::move_only_function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(queue_);
    }
    for (auto& w : work) w();
  }
  void close() {
    std::vector<std::move_only_function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<std::move_only_function<void()>> queue_;
  bool closed_ = false;
};

// A backend's windows by label.
template <class Window>
NativeWindow* find_window(const std::map<std::string, std::unique_ptr<Window>>& windows, std::string_view label) {
  auto it = windows.find(std::string(label));
  return it == windows.end() ? nullptr : it->second.get();
}
template <class Window>
std::vector<std::string> labels_of(const std::map<std::string, std::unique_ptr<Window>>& windows) {
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows) labels.push_back(label);
  return labels;
}

// A call as it arrives from a page, before admission.
struct PageCall {
  std::string command;
  nlohmann::json args;
  std::optional<std::vector<std::uint8_t>> raw_body;
  std::string window_label;
  std::string webview_label;
  std::string page_url;  // the calling page's address
};

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(Builder::Parts parts, RunConfig config);
  ~AppCore();

  // Plugins' initialize; call once after the core is owned by a shared_ptr.
  void initialize_plugins();
  void set_backend(Backend* backend) { backend_.store(backend); }
  Backend* backend() const { return backend_.load(); }
  const RunConfig& config() const { return config_; }

  // On the loop thread: admission, then routing to a plugin or the command handler.
  // `answer` delivers the one answer to the page (any thread).
  void handle_call(PageCall call, Responder::Sink answer);

  // Events. Delivery happens on the loop thread, in the order of the emits.
  Status emit(std::optional<std::string> target, std::string_view event, const nlohmann::json& payload);
  // The payload as JSON text, delivered as it stands.
  Status emit_text(std::optional<std::string> target, std::string_view event, std::string payload_text);
  std::uint32_t listen(std::string webview_label, std::string event, std::uint32_t handler);
  void unlisten(std::string_view webview_label, std::string_view event, std::uint32_t event_id);
  // Test apps: sees every emit, on the emitting thread.
  std::function<void(const std::optional<std::string>&, std::string_view, const nlohmann::json&)> emit_observer;

  const void* state(std::string_view type_name) const;
  void add_state(std::string type_name, std::shared_ptr<const void> value);
  void run_setup();  // the setup hook, on the loop thread; its error ends the run
  Status setup_result() const { return setup_result_; }

  // System close requests are refused while any CloseHold lives. Once a close has been
  // accepted no new hold is given, and page calls of the app's commands are dropped.
  bool try_add_close_hold();  // false once closing
  void release_close_hold();
  bool close_held() const;
  // A close request of the system: accepted (true) unless a hold lives.
  bool accept_close_request();
  // The application closes its window itself.
  void mark_closing();
  bool closing() const;

  // Runs `work` on the loop thread: at once when called there, else queued.
  bool on_loop(std::move_only_function<void()> work);

 private:
  struct Listener {
    std::uint32_t id;
    std::string webview;
    std::string event;
    std::uint32_t handler;
  };
  void deliver(const std::optional<std::string>& target, const std::string& event, const std::string& payload_text);

  StateMap state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  SetupHook setup_;
  Status setup_result_;
  RunConfig config_;
  std::atomic<Backend*> backend_{nullptr};
  mutable std::mutex close_mutex_;
  int close_holds_ = 0;
  bool closing_ = false;
  std::mutex listeners_mutex_;
  std::vector<Listener> listeners_;
  std::uint32_t next_listener_ = 1;
};

// The built-in plugins.
std::unique_ptr<Plugin> make_event_plugin();
std::unique_ptr<Plugin> make_window_plugin();
std::unique_ptr<Plugin> make_app_plugin();

// "Command <name> is not implemented by trellis" for granted commands it lacks.
std::string not_implemented_text(std::string_view command);

// A backend's run: creates the windows, calls setup, runs the loop. Returns the error
// of an application that cannot start; on a normal end it returns nothing.
std::expected<void, std::string> run_backend(std::shared_ptr<AppCore> core);

// Builder::run's shared part: core from parts and config, then the backend.
std::expected<void, std::string> run_parts(Builder::Parts parts, RunConfig config);

}  // namespace trellis::detail

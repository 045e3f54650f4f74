/*
 * Runs the application at its core. A Responder answers one page call at most once, through a flag
 * that its copies share. AppHandle and Window forward their work to a shared AppCore, and window
 * operations run at once on the loop thread or are posted to it from any other thread. AppCore
 * owns the plugins, the managed state, the count of close holds and the event listeners. It sends
 * each page call through the permission authority and then on to a plugin or to the command
 * handler. Events are turned into text once and delivered as scripts on the loop thread. run_parts
 * builds the core, initializes its plugins and then starts the backend.
 */
#include "framework/core.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "framework/acl.hpp"
#include "framework/dialog.hpp"

namespace trellis {

// ---- Responder ------------------------------------------------------------------------

struct Responder::State {
  // Shared by every Responder that holds this State, such as the fallback in handle_call. Because
  // exchange is atomic, only the first resolve or reject reaches the sink, even across threads.
  std::atomic<bool> answered{false};
  Sink sink;
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::resolve(nlohmann::json value) {
  // A Responder without state, such as a default-constructed one, ignores every answer.
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(true, std::move(value));
}

void Responder::reject(nlohmann::json value) {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(false, std::move(value));
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// ---- AppHandle and Window -------------------------------------------------------------

namespace {
Status no_app() { return std::unexpected(std::string("the application is not running")); }
}  // namespace

// With no target, the event reaches every web view that has a matching listener.
Status AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
  if (!core_) return no_app();
  return core_->emit(std::nullopt, event, payload);
}

Status AppHandle::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) const {
  if (!core_) return no_app();
  return core_->emit(std::string(label), event, payload);
}

Status AppHandle::emit_serialized(std::string_view event, std::string_view json_payload) const {
  if (!core_) return no_app();
  // Checking here means the text spliced into the event script later is valid JSON; emit_text
  // passes it on unchanged.
  if (!nlohmann::json::accept(json_payload)) return std::unexpected(std::string("the payload is not JSON"));
  return core_->emit_text(std::nullopt, event, std::string(json_payload));
}

// The pointer refers to the value held in the core's map. It is null when there is no core or when
// no state of that type was registered.
const void* AppHandle::state_by_name(std::string_view name) const { return core_ ? core_->state(name) : nullptr; }

CloseHold AppHandle::hold_close() const {
  // Returns an empty hold when there is no core or when a close has already been accepted.
  if (!core_ || !core_->try_add_close_hold()) return CloseHold();
  return CloseHold(core_);
}

bool AppHandle::close_held() const { return core_ && core_->close_held(); }

// The count was taken by whoever made the hold.
CloseHold::CloseHold(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

CloseHold& CloseHold::operator=(CloseHold&& other) noexcept {
  if (this != &other) {
    // Releases this hold's own count before taking over the other's, so that count is not lost.
    // The self-assignment check stops a hold from releasing the count it would keep.
    release();
    core_ = std::move(other.core_);
  }
  return *this;
}

void CloseHold::release() {
  // Moving core_ out first means a second release, or a release on a moved-from hold, does
  // nothing.
  if (auto core = std::move(core_)) core->release_close_hold();
}

const dialog::Dialog* AppHandle::dialog() const { return state<dialog::Dialog>(); }

std::optional<Window> AppHandle::get_webview_window(std::string_view label) const {
  if (!core_) return std::nullopt;
  auto* backend = core_->backend();
  if (!backend) return std::nullopt;
  // Only on the loop thread can the window's existence be checked at this moment.
  if (backend->on_loop_thread()) {
    if (!backend->window(label)) return std::nullopt;
  }
  // Off the loop the window is looked up again when an operation runs.
  return Window(core_, std::string(label));
}

namespace {
// On the loop thread, op runs at once and its Status is returned. From any other thread, op is
// posted and success is reported as soon as it is queued. Its later result is discarded, and a
// window gone by then is skipped silently. A failed post means the loop has ended.
Status window_call(const std::shared_ptr<detail::AppCore>& core, const std::string& label,
                   std::function<Status(detail::NativeWindow&)> op) {
  if (!core) return no_app();
  auto* backend = core->backend();
  if (!backend) return no_app();
  if (backend->on_loop_thread()) {
    auto* w = backend->window(label);
    if (!w) return std::unexpected("window not found: " + label);
    return op(*w);
  }
  const bool queued = backend->post([core, label, op = std::move(op)] {
    // The backend and the window are looked up again when the posted work runs, not captured.
    if (auto* b = core->backend())
      if (auto* w = b->window(label)) (void)op(*w);
  });
  if (!queued) return no_app();
  return {};
}
}  // namespace

Status Window::set_title(std::string_view title) const {
  return window_call(core_, label_, [t = std::string(title)](detail::NativeWindow& w) { return w.set_title(t); });
}
Status Window::show() const {
  return window_call(core_, label_, [](detail::NativeWindow& w) { return w.show(); });
}
Status Window::set_focus() const {
  return window_call(core_, label_, [](detail::NativeWindow& w) { return w.set_focus(); });
}
Status Window::close() const {
  return window_call(core_, label_, [](detail::NativeWindow& w) { return w.close(); });
}

// ---- Builder --------------------------------------------------------------------------

Builder::Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) & {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) & {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) & {
  setup_ = std::move(hook);
  return *this;
}

Builder::Parts Builder::take_parts() && {
  return Parts{std::move(plugins_), std::move(state_), std::move(handler_), std::move(setup_)};
}

// Flushing first lets the message appear before abort ends the process.
void Builder::fatal_state_twice(const std::string& name) {
  std::fprintf(stderr, "trellis: state for type %s is already managed\n", name.c_str());
  std::fflush(stderr);
  std::abort();
}

namespace detail {

std::string not_implemented_text(std::string_view command) {
  return "Command " + std::string(command) + " is not implemented by trellis";
}

// Text containing "://" is kept unchanged. Otherwise leading slashes are stripped, so
// "/index.html" and "index.html" both become kAppOrigin + "/index.html".
std::string resolve_window_url(std::string_view url) {
  if (url.find("://") != std::string_view::npos) return std::string(url);
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(url);
}

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const auto authority_start = scheme_end + 3;
  auto end = url.find_first_of("/?#", authority_start);
  if (end == std::string_view::npos) end = url.size();
  std::string origin(url.substr(0, end));
  for (std::size_t i = 0; i < scheme_end; ++i)
    if (origin[i] >= 'A' && origin[i] <= 'Z') origin[i] = static_cast<char>(origin[i] - 'A' + 'a');
  // User info never takes part in an origin.
  if (auto at = origin.find('@', authority_start); at != std::string::npos)
    origin.erase(authority_start, at + 1 - authority_start);
  return origin;
}

// ---- AppCore --------------------------------------------------------------------------

AppCore::AppCore(Builder::Parts parts, RunConfig config)
    : state_(std::move(parts.state)),
      handler_(std::move(parts.handler)),
      setup_(std::move(parts.setup)),
      config_(std::move(config)) {
  // The built-in plugins come before the user's, so handle_call's name search finds them first if
  // a user plugin has the same name.
  plugins_.push_back(make_event_plugin());
  plugins_.push_back(make_window_plugin());
  plugins_.push_back(make_app_plugin());
  for (auto& p : parts.plugins) plugins_.push_back(std::move(p));
}

AppCore::~AppCore() = default;

void AppCore::initialize_plugins() {
  for (auto& p : plugins_) p->initialize(*this);
}

const void* AppCore::state(std::string_view type_name) const {
  // The transparent comparator lets a string_view find a key without allocating.
  auto it = state_.find(type_name);
  return it == state_.end() ? nullptr : it->second.get();
}

void AppCore::add_state(std::string type_name, std::shared_ptr<const void> value) {
  // emplace keeps the existing value when the name is already present, unlike Builder::manage,
  // which aborts.
  state_.emplace(std::move(type_name), std::move(value));
}

void AppCore::run_setup() {
  if (!setup_) return;
  // shared_from_this requires the core to be owned by a shared_ptr, as run_parts arranges. The
  // hook's result is stored in setup_result_ rather than returned.
  AppHandle handle(shared_from_this());
  setup_result_ = setup_(handle);
}

bool AppCore::try_add_close_hold() {
  std::lock_guard lock(close_mutex_);
  if (closing_) return false;
  ++close_holds_;
  return true;
}

void AppCore::release_close_hold() {
  std::lock_guard lock(close_mutex_);
  --close_holds_;
}

bool AppCore::close_held() const {
  std::lock_guard lock(close_mutex_);
  return close_holds_ > 0;
}

bool AppCore::accept_close_request() {
  std::lock_guard lock(close_mutex_);
  // The holds are checked and closing_ is set under one lock, so no new hold can slip in between.
  // Once closing_ is set, try_add_close_hold fails.
  if (close_holds_ > 0) return false;
  closing_ = true;
  return true;
}

void AppCore::mark_closing() {
  std::lock_guard lock(close_mutex_);
  // Sets closing_ whatever the number of holds.
  closing_ = true;
}

bool AppCore::closing() const {
  std::lock_guard lock(close_mutex_);
  return closing_;
}

bool AppCore::on_loop(std::move_only_function<void()> work) {
  auto* b = backend();
  if (!b) return false;
  // On the loop thread the work runs before on_loop returns. Elsewhere it is posted, and false
  // means there is no backend or the post failed.
  if (b->on_loop_thread()) {
    work();
    return true;
  }
  return b->post(std::move(work));
}

void AppCore::handle_call(PageCall call, Responder::Sink answer) {
  Responder responder(std::move(answer));
  const bool local = origin_of(call.page_url) == kAppOrigin;
  const bool plugin_call = call.command.starts_with("plugin:");
  // Plugin calls and calls from other origins always go to the authority. The app's own commands
  // from its own page go there only when the authority gates them.
  const bool checked = plugin_call || !local || (config_.authority && config_.authority->gate_app_commands());
  if (checked) {
    if (config_.authority) {
      CallSource source{call.command, call.window_label, call.webview_label, local, call.page_url};
      if (auto admitted = config_.authority->admit(source); !admitted) {
        // The authority's error text becomes the call's rejection.
        responder.reject(admitted.error());
        return;
      }
    } else if (!local) {
      // Without an authority only the app's own page is served.
      responder.reject(not_allowed_text(call.command));
      return;
    }
  }

  Invoke invoke{call.command,      std::move(call.args),       std::move(call.raw_body), call.window_label,
                call.webview_label, origin_of(call.page_url), AppHandle(shared_from_this()), std::move(responder),
                CloseHold()};
  if (plugin_call) {
    // Skips "plugin:". "plugin:fs|read" gives the plugin "fs" and the command "read". Without '|',
    // the whole rest is the plugin name and the command is empty.
    const std::string_view rest = std::string_view(invoke.command).substr(7);
    const auto bar = rest.find('|');
    const std::string_view plugin_name = rest.substr(0, bar);
    const std::string_view command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    // Only the first plugin with that name is asked. If it returns false, the call is rejected as
    // not implemented and no later plugin is tried.
    for (auto& p : plugins_) {
      if (p->name() == plugin_name) {
        if (!p->invoke(command, invoke)) invoke.responder.reject(not_implemented_text(invoke.command));
        return;
      }
    }
    invoke.responder.reject(not_implemented_text(invoke.command));
    return;
  }

  // Once a close has been accepted, the page's calls start nothing.
  invoke.close_hold = invoke.app.hold_close();
  if (!invoke.close_hold) {
    invoke.responder.reject(std::string("the application is closing"));
    return;
  }

  // The handler may drop the call; the framework keeps its own way to answer it.
  Responder fallback;
  // invoke, with its responder, is moved into the handler, so the fallback shares the same
  // answered flag, and the name is copied first. A false return with no answer yet is rejected as
  // not found. Without a handler, every non-plugin call ends that way.
  fallback.state_ = invoke.responder.state_;
  const std::string name = invoke.command;
  const bool handled = handler_ ? handler_(std::move(invoke)) : false;
  if (!handled && !fallback.answered()) fallback.reject(not_found_text(name));
}

Status AppCore::emit(std::optional<std::string> target, std::string_view event, const nlohmann::json& payload) {
  // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing.
  return emit_text(std::move(target), event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Status AppCore::emit_text(std::optional<std::string> target, std::string_view event, std::string payload_text) {
  // The observer gets a parsed copy; parsing without exceptions yields a discarded value if the
  // text is not JSON. It runs before the backend check, so it sees events even when nothing is
  // running.
  if (emit_observer) emit_observer(target, event, nlohmann::json::parse(payload_text, nullptr, false));
  auto* b = backend();
  if (!b) return std::unexpected(std::string("the application is not running"));
  auto self = shared_from_this();
  // Capturing self keeps the core alive until the queued delivery runs.
  auto work = [self, target = std::move(target), event = std::string(event), text = std::move(payload_text)]() {
    self->deliver(target, event, text);
  };
  if (!on_loop(std::move(work))) return std::unexpected(std::string("the event loop has ended"));
  return {};
}

void AppCore::deliver(const std::optional<std::string>& target, const std::string& event,
                      const std::string& payload_text) {
  auto* b = backend();
  if (!b) return;
  // The event name is encoded as a JSON string so that quotes in it cannot break the script.
  const std::string name = nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // One script per web view with every matching listener, in listen order.
  std::map<std::string, std::string> scripts;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& l : listeners_) {
      if (l.event != event) continue;
      if (target && *target != l.webview) continue;
      // For handler 5, id 2, event "a" and payload {"x":1}, this adds:
      // window.__TRELLIS_INTERNALS__.__event(5,{"event":"a","id":2,"payload":{"x":1}});
      scripts[l.webview] += "window.__TRELLIS_INTERNALS__.__event(" + std::to_string(l.handler) + ",{\"event\":" + name +
                            ",\"id\":" + std::to_string(l.id) + ",\"payload\":" + payload_text + "});";
    }
  }
  // Scripts are evaluated after the listener lock is released, and web views whose window is gone
  // are skipped.
  for (auto& [label, script] : scripts)
    if (auto* w = b->window(label)) w->eval(std::move(script));
}

std::uint32_t AppCore::listen(std::string webview_label, std::string event, std::uint32_t handler) {
  std::lock_guard lock(listeners_mutex_);
  // Ids come from one counter per core, so each listener gets a distinct id until the counter
  // wraps.
  const auto id = next_listener_++;
  listeners_.push_back({id, std::move(webview_label), std::move(event), handler});
  return id;
}

void AppCore::unlisten(std::string_view webview_label, std::string_view event, std::uint32_t event_id) {
  std::lock_guard lock(listeners_mutex_);
  // Removes a listener only when its id, event and web view all match; an unknown id changes
  // nothing.
  std::erase_if(listeners_, [&](const Listener& l) {
    return l.id == event_id && l.event == event && l.webview == webview_label;
  });
}

std::expected<void, std::string> run_parts(Builder::Parts parts, RunConfig config) {
  auto core = std::make_shared<AppCore>(std::move(parts), std::move(config));
  // Plugins are initialized before the backend starts its loop, as Plugin::initialize expects.
  core->initialize_plugins();
  return run_backend(std::move(core));
}

}  // namespace detail
}  // namespace trellis

// The built-in plugins (event, window, app) and the dialog plugin.
#include <mutex>
#include <thread>

#include "framework/core.hpp"
#include "framework/dialog.hpp"

namespace trellis::detail {
namespace {

using nlohmann::json;

// "invalid args `key` for command `name`: cause"
std::string arg_error(std::string_view command, std::string_view key, std::string_view cause) {
  // For example, with command listen, key handler and cause X, this gives: invalid args `handler`
  // for command `listen`: X.
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

// Returns null when args is not an object, which includes a raw-body call where args is null.
// Returns null when the key is absent.
const json* arg(const Invoke& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

// On failure the call is rejected here and nullopt is returned. The command then only returns
// true: the call was taken and has already been answered.
std::optional<std::string> string_arg(Invoke& call, std::string_view command, std::string_view key) {
  const json* v = arg(call, key);
  if (!v) {
    call.responder.reject(arg_error(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
    return std::nullopt;
  }
  if (!v->is_string()) {
    call.responder.reject(arg_error(command, key, "invalid type: " + v->dump() + ", expected a string"));
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<std::uint32_t> number_arg(Invoke& call, std::string_view command, std::string_view key) {
  const json* v = arg(call, key);
  if (!v) {
    call.responder.reject(arg_error(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
    return std::nullopt;
  }
  // Only integers from 0 to 4294967295 pass. For example, -1, 4294967296 and 1.5 are all rejected
  // with expected u32.
  if (!v->is_number_integer() || v->get<std::int64_t>() < 0 || v->get<std::int64_t>() > 0xffffffffll) {
    call.responder.reject(arg_error(command, key, "invalid type: " + v->dump() + ", expected u32"));
    return std::nullopt;
  }
  return v->get<std::uint32_t>();
}

// Event names: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name) {
  // For example, my-app:ready passes, while my event fails on the space and an empty name fails at
  // once.
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Checks in two steps: first that the event key is present and is a string, then that the name
// uses only the allowed characters. Whichever check fails rejects the call.
std::optional<std::string> event_arg(Invoke& call, std::string_view command) {
  auto event = string_arg(call, command, "event");
  if (!event) return std::nullopt;
  if (!valid_event_name(*event)) {
    call.responder.reject(arg_error(command, "event",
                                    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    return std::nullopt;
  }
  return event;
}

// Serves listen, unlisten, emit and emit_to. Listeners are keyed by the calling web view's label.
class EventPlugin : public Plugin {
 public:
  std::string name() const override { return "event"; }
  // Returns false for any other command name, leaving that call unanswered here.
  bool invoke(std::string_view command, Invoke& call) override {
    auto& core = *call.app.core();
    if (command == "listen") {
      auto event = event_arg(call, call.command);
      if (!event) return true;
      auto handler = number_arg(call, call.command, "handler");
      if (!handler) return true;
      // The call resolves with whatever core.listen returns for this web view, event and handler
      // number.
      call.responder.resolve(core.listen(call.webview_label, *event, *handler));
      return true;
    }
    if (command == "unlisten") {
      auto event = event_arg(call, call.command);
      if (!event) return true;
      auto id = number_arg(call, call.command, "eventId");
      if (!id) return true;
      core.unlisten(call.webview_label, *event, *id);
      call.responder.resolve(nullptr);
      return true;
    }
    // emit sends with no target. For emit_to, the target is a string label such as main, or an
    // object whose label field is a string. An object with kind Any and no label leaves the target
    // empty. Any other target is rejected before the event name is even checked.
    if (command == "emit" || command == "emit_to") {
      std::optional<std::string> target;
      if (command == "emit_to") {
        const json* t = arg(call, "target");
        if (t && t->is_string()) {
          target = t->get<std::string>();
        } else if (t && t->is_object() && t->contains("label") && (*t)["label"].is_string()) {
          target = (*t)["label"].get<std::string>();
        } else if (!(t && t->is_object() && t->value("kind", "") == "Any")) {
          call.responder.reject(arg_error(call.command, "target", "expected a label or {kind, label}"));
          return true;
        }
      }
      auto event = event_arg(call, call.command);
      if (!event) return true;
      const json* payload = arg(call, "payload");
      // A missing payload is sent as JSON null.
      auto sent = core.emit(target, *event, payload ? *payload : json(nullptr));
      if (sent) call.responder.resolve(nullptr);
      else call.responder.reject(sent.error());
      return true;
    }
    return false;
  }
};

// Acts on the window named by a string label argument, or else on the calling window.
class WindowPlugin : public Plugin {
 public:
  std::string name() const override { return "window"; }
  bool invoke(std::string_view command, Invoke& call) override {
    auto* backend = call.app.core()->backend();
    std::string label = call.window_label;
    if (const json* l = arg(call, "label"); l && l->is_string()) label = l->get<std::string>();
    if (command == "get_all_windows") {
      // Answered before the window lookup, so it works whatever label was given.
      call.responder.resolve(backend->window_labels());
      return true;
    }
    NativeWindow* w = backend->window(label);
    auto done = [&](Status s) {
      if (s) call.responder.resolve(nullptr);
      else call.responder.reject(s.error());
    };
    auto known = [&](std::string_view c) {
      static constexpr std::string_view names[] = {
          "close", "start_dragging", "internal_toggle_maximize", "title", "set_title", "show", "set_focus",
          "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_decorated", "is_always_on_top",
          "is_enabled", "is_visible", "is_focused", "is_maximized", "is_minimized", "is_fullscreen", "inner_size",
          "outer_size", "inner_position", "outer_position", "scale_factor"};
      for (auto n : names)
        if (n == c) return true;
      return false;
    };
    // Names outside the list return false before the window check, so an unknown command is never
    // reported as window not found.
    if (!known(command)) return false;
    if (!w) {
      call.responder.reject("window not found: " + label);
      return true;
    }
    const WindowSpec& spec = w->spec();
    if (command == "close") return done(w->close()), true;
    if (command == "start_dragging") return done(w->start_dragging()), true;
    // An is_maximized query that gives no value counts as not maximized. The toggle then
    // maximizes; a window that reads true is restored.
    if (command == "internal_toggle_maximize") {
      // Only a resizable window toggles; on a fixed-size one this changes nothing.
      if (spec.resizable) {
        const auto maximized = w->query("is_maximized");
        return done(w->set_maximized(!(maximized && maximized->get<bool>()))), true;
      }
      return done({}), true;
    }
    if (command == "title") return call.responder.resolve(w->title()), true;
    if (command == "set_title") {
      auto value = string_arg(call, call.command, "value");
      if (value) done(w->set_title(*value));
      return true;
    }
    if (command == "show") return done(w->show()), true;
    if (command == "set_focus") return done(w->set_focus()), true;
    if (command == "is_resizable") return call.responder.resolve(spec.resizable), true;
    // Reads false unless both flags are set. For example, a window with maximizable true but
    // resizable false reports false.
    if (command == "is_maximizable") return call.responder.resolve(spec.maximizable && spec.resizable), true;
    if (command == "is_minimizable") return call.responder.resolve(spec.minimizable), true;
    if (command == "is_closable") return call.responder.resolve(spec.closable), true;
    if (command == "is_decorated") return call.responder.resolve(spec.decorations), true;
    if (command == "is_always_on_top") return call.responder.resolve(spec.always_on_top), true;
    // Answers true for every window, without asking the window.
    if (command == "is_enabled") return call.responder.resolve(true), true;
    // Listed names not answered from the spec, such as is_visible or inner_size, go to the
    // window's own query. If the query gives no value, the call is rejected as not implemented.
    if (auto fact = w->query(command)) return call.responder.resolve(*fact), true;
    call.responder.reject(not_implemented_text(call.command));
    return true;
  }
};

class AppPlugin : public Plugin {
 public:
  std::string name() const override { return "app"; }
  bool invoke(std::string_view command, Invoke& call) override {
    if (command == "trellis_version") {
      call.responder.resolve(kTrellisVersion);
      return true;
    }
    return false;
  }
  static constexpr std::string_view kTrellisVersion = "0.1.0";
};

// Offers no page commands. It only makes a Dialog available to the application code.
class DialogPlugin : public Plugin {
 public:
  explicit DialogPlugin(std::shared_ptr<dialog::FolderPicker> picker) : picker_(std::move(picker)) {}
  std::string name() const override { return "dialog"; }
  // Registers the Dialog as state under its type name. It holds a weak reference to the core
  // together with the picker.
  void initialize(AppCore& core) override {
    core.add_state(std::string(type_name<dialog::Dialog>()),
                   std::make_shared<const dialog::Dialog>(core.weak_from_this(), picker_));
  }
  // The page-side dialog commands are not offered: the application opens the picker.
  bool invoke(std::string_view, Invoke&) override { return false; }

 private:
  std::shared_ptr<dialog::FolderPicker> picker_;
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() { return std::make_unique<EventPlugin>(); }
std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }
std::unique_ptr<Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }

}  // namespace trellis::detail

namespace trellis::dialog {

namespace {
// A picker that never answers: show drops the callback without calling it.
class NoPicker : public FolderPicker {
 public:
  void show(std::optional<std::string>, FolderCallback) override {}  // released without a call
};
}  // namespace

std::shared_ptr<FolderPicker> no_folder_picker() { return std::make_shared<NoPicker>(); }

namespace {
// Hands the answer to a thread of its own, once; later calls are ignored.
class OnceOnOwnThread {
 public:
  // Copies of this object share one Slot. However many copies are called, the callback runs at
  // most once.
  explicit OnceOnOwnThread(FolderCallback done) : done_(std::make_shared<Slot>()) { done_->fn = std::move(done); }
  void operator()(std::optional<std::string> folder) {
    FolderCallback fn;
    {
      std::lock_guard lock(done_->mutex);
      // A second answer finds fn empty and is ignored.
      if (!done_->fn) return;
      fn = std::move(done_->fn);
      done_->fn = nullptr;
    }
    // The callback runs on a detached thread of its own, never on the thread that delivered the
    // answer.
    std::thread([fn = std::move(fn), folder = std::move(folder)]() mutable { fn(std::move(folder)); }).detach();
  }

 private:
  struct Slot {
    std::mutex mutex;
    FolderCallback fn;
  };
  std::shared_ptr<Slot> done_;
};
}  // namespace

// The request is consumed by the call. If the core is gone or there is no picker, done is dropped
// without being called.
void FolderRequest::pick_folder(FolderCallback done) && {
  auto core = service_->core_.lock();
  auto picker = service_->picker_;
  if (!core || !picker) return;  // released without a call
  // The picker is shown on the event loop, with the requested start folder.
  core->on_loop([picker, start = std::move(start_), done = std::move(done)]() mutable {
    picker->show(std::move(start), OnceOnOwnThread(std::move(done)));
  });
}

std::unique_ptr<Plugin> init(std::shared_ptr<FolderPicker> picker) {
  // With no picker given, the platform picker is used, which may itself be the picker that never
  // answers.
  if (!picker) picker = platform_folder_picker();
  return std::make_unique<detail::DialogPlugin>(std::move(picker));
}

}  // namespace trellis::dialog

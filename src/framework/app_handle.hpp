// The running application's handle and its windows. Both are cheap to copy and usable
// from any thread: work that must run on the event loop is queued to it.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/type_name.hpp"

namespace trellis {

using Status = std::expected<void, std::string>;

namespace detail {
class AppCore;
}
namespace dialog {
class Dialog;
}

// One web-view window (a window whose only web view bears the same label).
class Window {
 public:
  const std::string& label() const { return label_; }

  // Called on the event loop, each takes effect at once; from another thread it is
  // queued to the loop and answers success once queued.
  Status set_title(std::string_view title) const;
  Status show() const;
  Status set_focus() const;
  Status close() const;

 private:
  friend class AppHandle;
  Window(std::shared_ptr<detail::AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
  std::shared_ptr<detail::AppCore> core_;
  std::string label_;
};

// While one lives, the system's requests to close the application's windows (the window
// manager's close, Alt+F4, the taskbar) are refused and the windows stay. Closing from
// the application (Window::close) or the page ("plugin:window|close") is not affected.
// Move-only; destroying or releasing it ends it.
class CloseHold {
 public:
  CloseHold() = default;
  CloseHold(CloseHold&& other) noexcept : core_(std::move(other.core_)) {}
  CloseHold& operator=(CloseHold&& other) noexcept;
  CloseHold(const CloseHold&) = delete;
  CloseHold& operator=(const CloseHold&) = delete;
  ~CloseHold() { release(); }
  void release();
  explicit operator bool() const { return static_cast<bool>(core_); }

 private:
  friend class AppHandle;
  explicit CloseHold(std::shared_ptr<detail::AppCore> core);
  std::shared_ptr<detail::AppCore> core_;
};

class AppHandle {
 public:
  AppHandle() = default;  // a handle of no application: every operation fails
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  // Sends the event with its payload to every listener of every web view, in the order
  // of the calls, also across threads.
  Status emit(std::string_view event, const nlohmann::json& payload) const;
  // Sends it only to the listeners of the web view or window with this label.
  Status emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) const;
  // As emit, with the payload already serialised: it reaches the page byte for byte, so
  // its keys keep their order. Text that is not JSON is refused.
  Status emit_serialized(std::string_view event, std::string_view json_payload) const;

  // Managed state registered with Builder::manage<T>; nullptr when none of type T.
  template <class T>
  const T* state() const {
    return static_cast<const T*>(state_by_name(type_name<T>()));
  }

  // The dialog plugin's service; nullptr when the plugin was not added.
  const dialog::Dialog* dialog() const;

  // Refuses the system's close requests until the hold ends; holds add up. An empty
  // hold for a handle of no application.
  CloseHold hold_close() const;
  // True while any hold of the application lives.
  bool close_held() const;

  // The web-view window with this label, if it exists.
  std::optional<Window> get_webview_window(std::string_view label) const;

  explicit operator bool() const { return static_cast<bool>(core_); }
  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  const void* state_by_name(std::string_view name) const;
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace trellis

// One call of the page: its name, its arguments, where it came from, and the one answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app_handle.hpp"

namespace trellis {

// Sends the one answer of a call. Move-only; answering consumes it. Safe to use from any
// thread: the answer is delivered to the page on the event loop. A second answer, or an
// answer after the page is gone, is dropped.
class Responder {
 public:
  using Sink = std::function<void(bool resolved, nlohmann::json value)>;

  Responder() = default;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(nlohmann::json value);
  void reject(nlohmann::json value);
  // True once resolve or reject has been called through any holder of this call.
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  friend class detail::AppCore;
};

struct Invoke {
  std::string command;                              // "install", "plugin:window|close", ...
  nlohmann::json args = nlohmann::json::object();  // the argument object the page sent
  std::optional<std::vector<std::uint8_t>> raw_body;  // set (and args null) when the page sent raw bytes
  std::string window_label;                         // the calling window, "main"
  std::string webview_label;                        // the calling web view (same label here)
  std::string origin;                               // the calling page's origin
  AppHandle app;                                    // the caller's application
  Responder responder;
  // For the app's own commands: taken when the call reached the event loop, so that no
  // close is accepted between the call's arrival and what the command starts. The
  // command keeps it for as long as the window must stay, or lets it go.
  CloseHold close_hold;
};

// The command handler: true when it took the call (and answers it, now or later from a
// task); false for a name it does not know, which the framework rejects with
// "Command <name> not found".
using CommandHandler = std::function<bool(Invoke)>;

// "Command <name> not found".
std::string not_found_text(std::string_view command);

}  // namespace trellis

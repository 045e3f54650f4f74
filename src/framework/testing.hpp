// An application without a window, for tests of commands: its event loop is a thread
// of its own, page calls are made from C++, and emitted events are recorded.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/builder.hpp"

namespace trellis {
class PermissionAuthority;
}

namespace trellis::testing {

struct Reply {
  bool resolved = false;  // false: rejected
  nlohmann::json value;
};

struct Emitted {
  std::string target;  // empty for every target
  std::string event;
  nlohmann::json payload;
};

// Who makes a call: the calling window (its web view bears the same label) and the
// address of the calling page.
struct Caller {
  std::string window = "main";
  std::string page_url = TRELLIS_APP_ORIGIN "/index.html";  // the app's own page
};

class MockApp {
 public:
  // Builds the application from the builder (plugins, state, handler; the setup hook is
  // called with the handle) with one window "main". Calls are judged by `authority`;
  // without one, plugin calls of the local page are admitted unchecked.
  explicit MockApp(Builder builder, std::shared_ptr<const PermissionAuthority> authority = nullptr);
  ~MockApp();

  AppHandle handle() const;

  // A call of the local page in window "main": delivered on the loop thread as a real
  // call, answered through the same path. Waits up to `timeout` for the answer.
  Reply invoke(std::string command, nlohmann::json args,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The same with a raw byte body instead of JSON arguments.
  Reply invoke_raw(std::string command, std::vector<std::uint8_t> body,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

  Reply invoke_as(const Caller& caller, std::string command, nlohmann::json args,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The title of window "main" as the application left it.
  std::string main_title() const;

  // Every event emitted so far, in order.
  std::vector<Emitted> emitted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trellis::testing

// An application without a window, for tests of commands: its event loop is a thread
// of its own, page calls are made from C++, and emitted events are recorded.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/builder.hpp"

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

class MockApp {
 public:
  // Builds the application from the builder (plugins, state, handler; the setup hook is
  // called with the handle). Plugin calls are admitted without a permission check.
  explicit MockApp(Builder builder);
  ~MockApp();

  AppHandle handle() const;

  // A call of the local page in window "main": delivered on the loop thread as a real
  // call, answered through the same path. Waits up to `timeout` for the answer.
  Reply invoke(std::string command, nlohmann::json args,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The same with a raw byte body instead of JSON arguments.
  Reply invoke_raw(std::string command, std::vector<std::uint8_t> body,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Every event emitted so far, in order.
  std::vector<Emitted> emitted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trellis::testing

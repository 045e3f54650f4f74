// Building and running the application.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/ipc.hpp"
#include "framework/type_name.hpp"

namespace trellis {

struct AppContext;  // framework/context.hpp

// A plugin serves the page calls "plugin:<name>|<command>" that the permission
// authority admitted.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Once, when the application is built, before the event loop starts.
  virtual void initialize(detail::AppCore&) {}
  // False for a command the plugin does not know.
  virtual bool invoke(std::string_view command, Invoke& call) = 0;
};

// Managed state: values keyed by their type's full name, shared read-only by every
// thread once the application runs.
using StateMap = std::map<std::string, std::shared_ptr<const void>, std::less<>>;

using SetupHook = std::function<Status(AppHandle&)>;

class Builder {
 public:
  Builder();  // the default command handler rejects every name with "Command X not found"
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  // Each step also chains on a temporary: trellis::Builder().plugin(...).run(context).
  Builder& plugin(std::unique_ptr<Plugin> plugin) &;
  Builder&& plugin(std::unique_ptr<Plugin> p) && { return std::move(plugin(std::move(p))); }

  // Registers `value` as the state of type T. A second registration of one type is a
  // fatal error: the process ends with a message on standard error.
  template <class T>
  Builder& manage(T value) & {
    const auto name = std::string(type_name<T>());
    if (state_.contains(name)) fatal_state_twice(name);
    state_.emplace(name, std::make_shared<const T>(std::move(value)));
    return *this;
  }
  template <class T>
  Builder&& manage(T value) && {
    return std::move(manage(std::move(value)));
  }

  Builder& invoke_handler(CommandHandler handler) &;
  Builder&& invoke_handler(CommandHandler h) && { return std::move(invoke_handler(std::move(h))); }
  Builder& setup(SetupHook hook) &;
  Builder&& setup(SetupHook h) && { return std::move(setup(std::move(h))); }

  // Builds the application, creates its windows, calls the setup hook and runs the
  // event loop. When the loop ends (the last window closed) the process ends with exit
  // code 0: run does not return then. It returns only the error of an application
  // that cannot be built or started.
  std::expected<void, std::string> run(AppContext context) &&;

  // Parts for backends and test harnesses.
  struct Parts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    StateMap state;
    CommandHandler handler;
    SetupHook setup;
  };
  Parts take_parts() &&;

 private:
  [[noreturn]] static void fatal_state_twice(const std::string& name);
  std::vector<std::unique_ptr<Plugin>> plugins_;
  StateMap state_;
  CommandHandler handler_;
  SetupHook setup_;
};

}  // namespace trellis

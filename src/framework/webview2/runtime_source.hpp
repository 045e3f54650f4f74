// Where one windowed run takes its web views from: Microsoft's loader, carried inside the
// program and loaded from a folder made for this process alone, and the WebView2
// runtime installed for the whole machine; or a test's environment function.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "framework/webview2/environment.hpp"

namespace trellis::webview2 {

class Session {
 public:
  virtual ~Session() = default;  // unloads the loader and removes the run's folder
  virtual EnvironmentFunction create() const = 0;
  // The runtime's folder; empty with a test's function.
  virtual const std::wstring& browser_folder() const = 0;
  // The browser's data folder, made afresh for this run.
  virtual const std::wstring& data_folder() const = 0;
};

// Clears the WEBVIEW2_* variables of the process's environment (they come from the user
// and would choose the runtime, its arguments and its data folder), then finds the
// runtime, makes the run's folder and loads the loader. The text says why it cannot.
std::expected<std::unique_ptr<Session>, std::string> open_session();

}  // namespace trellis::webview2

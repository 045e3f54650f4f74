// Serves the page's browse_dir command with the system's folder dialog, for the driver
// of the picker suite (picker_test.py), which plays the user at the dialog.
//
// One request per line of standard input, each a JSON object:
//   {"id": N, "current": TEXT}   a browse_dir call from the page; answered when it ends
//   {"id": N, "workers": true}   whether every runtime worker can run a task right now
//   {"id": N, "dialogs": true}   the process's open dialogs, as the user sees them
// One answer per line of standard output, in the order they come:
//   {"id": N, "resolved": BOOL, "value": JSON}   the reply of a call
//   {"id": N, "free": BOOL}
//   {"id": N, "dialogs": [{"title": TEXT, "name": TEXT}, ...]}   "name": the text of
//   the dialog's name field
// "started" is written first; at the end of input the probe waits for its calls.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "framework/dialog.hpp"
#include "framework/runtime.hpp"
#include "framework/testing.hpp"
#include "os/text.hpp"
#include "support/runtime_workers.hpp"

namespace {

using nlohmann::json;

std::mutex out_mutex;

void answer(const json& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line.dump(-1, ' ', true) << std::endl;
}

using test::every_runtime_worker_is_free;

std::string window_text(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return os::utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

std::string class_name(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return os::utf16_to_utf8(std::u16string(name, name + wcslen(name)));
}

// The visible top-level dialogs of this process, each with the text of its first
// visible edit field (the name field of the folder dialog).
json open_dialogs() {
  json dialogs = json::array();
  EnumWindows(
      [](HWND window, LPARAM out) -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid != GetCurrentProcessId() || !IsWindowVisible(window) || class_name(window) != "#32770") return TRUE;
        json dialog{{"title", window_text(window)}, {"name", nullptr}};
        EnumChildWindows(
            window,
            [](HWND child, LPARAM d) -> BOOL {
              auto& dialog = *reinterpret_cast<json*>(d);
              if (!dialog["name"].is_null() || !IsWindowVisible(child) || class_name(child) != "Edit") return TRUE;
              dialog["name"] = window_text(child);
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&dialog));
        reinterpret_cast<json*>(out)->push_back(std::move(dialog));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&dialogs));
  return dialogs;
}

}  // namespace

int main() {
  trellis::Builder builder;
  builder.plugin(trellis::dialog::init()).invoke_handler(app::dispatch_command);
  trellis::testing::MockApp app(std::move(builder));
  answer("started");

  std::vector<std::thread> calls;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty() || line == "\r") continue;
    const json request = json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("id")) {
      answer({{"error", "not a request: " + line}});
      continue;
    }
    const json id = request["id"];
    if (request.contains("dialogs")) {
      answer({{"id", id}, {"dialogs", open_dialogs()}});
      continue;
    }
    if (request.contains("workers")) {
      answer({{"id", id}, {"free", every_runtime_worker_is_free()}});
      continue;
    }
    calls.emplace_back([&app, id, args = json{{"current", request.value("current", json())}}] {
      const auto reply = app.invoke("browse_dir", args, std::chrono::minutes(10));
      answer({{"id", id}, {"resolved", reply.resolved}, {"value", reply.value}});
    });
  }
  for (auto& call : calls) call.join();
  return 0;
}

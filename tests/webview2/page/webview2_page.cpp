// The setup program's windowed start with the scripted web view in place of the
// runtime. The main thread runs the product as the program does (run_app with the real
// system); a driver thread plays the page: it reads one JSON command a line on standard
// input, carries it out through the stand-in and writes one JSON line with what it saw.
//
//   webview2_page install|uninstall [--environment-returns HR] [--environment-invokes HR]
//                                   [--controller-invokes HR]
//
// Commands ({"op": ...}): loaded, request {uri, context}, navigate {uri}, new_window {uri},
// permission {kind}, download {uri}, key {vk, mods}, invoke {cmd, args, source?},
// send {cmd, args} / wait {callback, error}, listen {event}, events, facts, window,
// close {message: "close"|"syscommand"} (and whether the window stayed), post_close,
// post_json {text} (a web message as it stands), lock / unlock (the engine's machine-wide lock),
// done (the driver stops; the window stays).
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_start.hpp"
#include "engine/engine_lock.hpp"
#include "framework/webview2/environment.hpp"
#include "os/startup.hpp"
#include "os/system.hpp"
#include "webview2/standin/standin.hpp"

namespace {

using nlohmann::json;

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += kDigits[(v >> k) & 63];
  }
  if (i < bytes.size()) {
    const unsigned v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string utf8(const wchar_t* s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

json rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

HWND top_window() {
  HWND parent = standin::parent_window();
  return parent ? GetAncestor(parent, GA_ROOT) : nullptr;
}

json window_facts() {
  HWND w = top_window();
  if (!w || !IsWindow(w)) return {{"exists", false}};
  RECT wr{}, cr{};
  GetWindowRect(w, &wr);
  GetClientRect(w, &cr);
  wchar_t title[256] = {};
  GetWindowTextW(w, title, 256);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi);
  const DWORD thread = GetWindowThreadProcessId(w, nullptr);
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  GetGUIThreadInfo(thread, &gui);
  const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  return {{"exists", true},
          {"window_rect", rect(wr)},
          {"client_rect", rect(cr)},
          {"work_area", rect(mi.rcWork)},
          {"dpi", GetDpiForWindow(w)},
          {"title", utf8(title)},
          {"visible", IsWindowVisible(w) != FALSE},
          {"foreground", GetForegroundWindow() == w},
          {"active", gui.hwndActive == w},
          {"caption", (style & WS_CAPTION) == WS_CAPTION},
          {"thick_frame", (style & WS_THICKFRAME) != 0},
          {"maximize_box", (style & WS_MAXIMIZEBOX) != 0},
          {"minimize_box", (style & WS_MINIMIZEBOX) != 0},
          {"sysmenu", (style & WS_SYSMENU) != 0},
          {"x11", reinterpret_cast<std::uintptr_t>(GetPropA(w, "__wine_x11_whole_window"))}};
}

json response_json(const standin::Response& r) {
  return {{"filtered", r.filtered}, {"answered", r.answered}, {"status", r.status},
          {"reason", r.reason},     {"headers", r.headers},   {"body", base64(r.body)}};
}

json event_json(const standin::Event& e) {
  return {{"handler", e.handler}, {"event", e.event}, {"id", e.id}, {"payload", e.payload}};
}

json answer_json(const standin::Answer& a) { return {{"resolved", a.resolved}, {"value", a.value}}; }

// The engine's machine-wide lock, held by the driver so that a run waits before its first step.
HANDLE g_engine_lock = nullptr;

json run(const json& c) {
  const std::string op = c.at("op");
  if (op == "loaded") return {{"loaded", standin::wait_loaded()}, {"page", standin::page()}};
  if (op == "request")
    return response_json(standin::request(
        c.at("uri"), static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(c.value("context", int(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH)))));
  if (op == "navigate") return {{"cancelled", standin::try_navigate(c.at("uri"))}};
  if (op == "new_window") {
    auto r = standin::try_new_window(c.at("uri"));
    return {{"handled", r.handled}, {"new_window", r.new_window_given}};
  }
  if (op == "permission")
    return {{"state", static_cast<int>(standin::permission(static_cast<COREWEBVIEW2_PERMISSION_KIND>(c.at("kind").get<int>())))}};
  if (op == "download") {
    auto r = standin::download(c.at("uri"));
    return {{"cancelled", r.cancelled}, {"handled", r.handled}};
  }
  if (op == "key") return {{"handled", standin::accelerator(c.at("vk").get<UINT>(), c.value("mods", 0u))}};
  std::optional<std::string> source;
  if (c.contains("source")) source = c.at("source").get<std::string>();
  if (op == "invoke") return answer_json(standin::invoke(c.at("cmd"), c.value("args", json::object()), source));
  if (op == "send") {
    auto p = standin::send(c.at("cmd"), c.value("args", json::object()), source);
    return {{"callback", p.callback}, {"error", p.error}};
  }
  if (op == "wait") return answer_json(standin::wait_answer({c.at("callback"), c.at("error")}));
  if (op == "listen") {
    const auto handler = standin::new_callback();
    auto a = standin::invoke("plugin:event|listen", {{"event", c.at("event")}, {"target", {{"kind", "Any"}}}, {"handler", handler}});
    return {{"handler", handler}, {"answer", answer_json(a)}};
  }
  if (op == "events") {
    json out = json::array();
    for (auto& e : standin::events()) out.push_back(event_json(e));
    return {{"events", out}};
  }
  if (op == "facts") return standin::facts().json;
  if (op == "window") return window_facts();
  if (op == "close") {
    HWND w = top_window();
    if (c.value("message", "close") == "syscommand")
      PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    else
      PostMessageW(w, WM_CLOSE, 0, 0);
    // Posted messages of the loop thread are handled in order: the stand-in's own comes after.
    standin::sync();
    standin::sync();
    return {{"window", IsWindow(w) ? "kept" : "gone"}};
  }
  if (op == "post_close") {
    PostMessageW(top_window(), WM_CLOSE, 0, 0);
    return {{"posted", true}};
  }
  if (op == "post_json") {
    standin::post_json(c.at("text"));
    return {{"posted", true}};
  }
  if (op == "lock") {
    SetLastError(0);
    g_engine_lock = CreateMutexW(nullptr, TRUE, L"Global\\KorvalenConnectSetupEngine");
    return {{"held", g_engine_lock != nullptr && GetLastError() != ERROR_ALREADY_EXISTS}};
  }
  if (op == "unlock") {
    const bool released = g_engine_lock && ReleaseMutex(g_engine_lock);
    CloseHandle(g_engine_lock);
    g_engine_lock = nullptr;
    return {{"released", released}};
  }
  throw std::runtime_error("unknown op " + op);
}

void drive() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json out;
    try {
      const json command = json::parse(line);
      if (command.at("op") == "done") {
        std::cout << json{{"done", true}}.dump() << std::endl;
        return;
      }
      out = run(command);
    } catch (const std::exception& e) {
      out = {{"failure", e.what()}};
    }
    std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  }
}

HRESULT hresult(const char* text) { return static_cast<HRESULT>(std::stoul(text, nullptr, 0)); }

}  // namespace

int main(int argc, char** argv) {
  os::restrict_dll_search();
  if (argc < 2) {
    std::fprintf(stderr, "usage: webview2_page install|uninstall [--environment-returns HR] ...\n");
    return 2;
  }
  const std::string mode = argv[1];
  standin::Options options;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--environment-returns") options.environment_returns = hresult(argv[i + 1]);
    if (flag == "--environment-invokes") options.environment_invokes = hresult(argv[i + 1]);
    if (flag == "--controller-invokes") options.controller_invokes = hresult(argv[i + 1]);
  }
  standin::configure(options);
  trellis::webview2::use_environment_function(standin::environment_function);
  std::thread(drive).detach();
  auto sys = os::make_system();
  return korvalen_setup_lib::run_app(*sys, mode == "uninstall" ? korvalen_setup_lib::Mode::Uninstall
                                                               : korvalen_setup_lib::Mode::Install);
}

// A scripted web view in place of the WebView2 runtime: our own objects behind the SDK's
// interfaces (environment, controller, web view, settings, event arguments), handed out
// by a stand-in of the loader's environment function. It records everything the host
// sets up and acts as the page: loads a navigated document through the host's resource
// handler, sends the bridge's web messages, reads the scripts the host runs.
//
// The objects live on the thread that called the environment function (the host's event
// loop). Completion handlers run later on that thread, never inside the call that
// started them. The driver functions below are for another thread: each one does its
// work on the loop thread and waits for it, at most kWait, then throws Timeout.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

inline constexpr std::chrono::seconds kWait{90};

struct Timeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How start-up goes. Set before the host calls the environment function.
struct Options {
  HRESULT environment_returns = S_OK;  // the environment function's own result
  HRESULT environment_invokes = S_OK;  // the result its completion handler gets
  HRESULT controller_invokes = S_OK;   // the result of CreateCoreWebView2Controller's handler
};
void configure(const Options& options);

// In place of CreateCoreWebView2EnvironmentWithOptions.
HRESULT STDAPICALLTYPE environment_function(PCWSTR browser_folder, PCWSTR user_data_folder,
                                            ICoreWebView2EnvironmentOptions* options,
                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// What the environment function was given. Texts are UTF-8; nullopt for a null pointer
// or a getter that failed.
struct EnvironmentCall {
  int calls = 0;
  std::optional<std::string> browser_folder;
  std::optional<std::string> user_data_folder;
  bool user_data_folder_existed = false;
  bool options_given = false;
  std::optional<std::string> additional_browser_arguments;
  std::optional<std::string> language;
  std::optional<std::string> target_compatible_browser_version;
  std::optional<bool> allow_single_sign_on;
  // The WEBVIEW2_* variables of the process at the call, which the loader would read.
  std::map<std::string, std::string> webview2_variables;
};

struct Response {
  bool filtered = false;  // a resource filter of the host matched, so it was asked
  bool answered = false;  // the host put a response
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order given
  std::vector<std::uint8_t> body;
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct Answer {
  bool resolved = false;
  nlohmann::json value;
};

struct Event {
  std::uint32_t handler = 0;
  std::string event;
  std::uint32_t id = 0;
  nlohmann::json payload;
};

struct NewWindow {
  bool handled = false;
  bool new_window_given = false;
};

struct Download {
  bool cancelled = false;
  bool handled = false;
};

// Ctrl, Shift, Alt: held while the key's event is raised.
enum Modifier : unsigned { kNone = 0, kCtrl = 1, kShift = 2, kAlt = 4 };

// Everything recorded, as JSON (see facts()).
struct Facts {
  EnvironmentCall environment;
  nlohmann::json json;
};

// Driver side, from any thread but the loop's.
// Waits until a navigated document has loaded (its response read, the document-created
// scripts run); false when no document loaded within kWait.
bool wait_loaded();
// The page's address once loaded.
std::string page();
// The page fetches `uri` (a resource of the given kind).
Response request(const std::string& uri,
                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
// The page navigates itself (a link, a script); true when the host cancelled it.
bool try_navigate(const std::string& uri);
// The page opens a new window (window.open, a target=_blank link).
NewWindow try_new_window(const std::string& uri);
// The page asks for a permission; the state the host set.
COREWEBVIEW2_PERMISSION_STATE permission(COREWEBVIEW2_PERMISSION_KIND kind);
// A download starts in the page.
Download download(const std::string& uri);
// The user presses a key that the browser treats as an accelerator; true when the host
// marked it handled.
bool accelerator(UINT virtual_key, unsigned modifiers);
// The bridge's call: posts {cmd, callback, error, payload} as a string message from
// `source` (default: the page) and waits for the __answer script that names its callbacks.
Answer invoke(const std::string& cmd, const nlohmann::json& args, std::optional<std::string> source = std::nullopt);
// The same in two halves: the call sent, and later its answer awaited.
struct Pending {
  std::uint32_t callback = 0, error = 0;
};
Pending send(const std::string& cmd, const nlohmann::json& args, std::optional<std::string> source = std::nullopt);
Answer wait_answer(Pending call);
// Returns once the loop thread has handled every message posted to it before the call.
void sync();
// Posts a message as it stands (its JSON text) from the page; for malformed messages.
void post_json(const std::string& json_text);
// A fresh callback number, as the bridge's transformCallback gives (for listen's handler).
std::uint32_t new_callback();
// Every __event(...) the host ran, in order.
std::vector<Event> events();
// Waits until an event satisfies `done` (seeing all events so far); throws Timeout.
std::vector<Event> wait_events(const std::function<bool(const std::vector<Event>&)>& done);
// Every script the host executed, in order.
std::vector<std::string> executed_scripts();
// The recorded facts.
Facts facts();
// How many of the stand-in's objects are alive.
int live_objects();
// The host window the web view was given, once there is one.
HWND parent_window();

}  // namespace standin

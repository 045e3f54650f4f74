// The stand-in driven as a host drives the runtime: environment, controller, settings,
// the resource filter and handler, the bridge's messages and the answering scripts,
// with the page played from another thread while this one runs the message loop.
#include <windows.h>

#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/webview2/com.hpp"
#include "webview2/standin/standin.hpp"

namespace {

namespace webview2 = trellis::webview2;

// What a host asks of the environment: Russian pages, the SDK's runtime version.
class Options final : public webview2::ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  Options() : ComObject(IID_ICoreWebView2EnvironmentOptions) {}
  // Allocates with CoTaskMemAlloc because COM getters hand out strings that the caller frees with
  // CoTaskMemFree. The length counts the terminator: "ru-RU" is 5 characters, so 6 wide characters
  // (12 bytes) are copied, and an empty text gets a one-character buffer holding only the
  // terminator.
  static HRESULT give(const wchar_t* text, LPWSTR* out) {
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((wcslen(text) + 1) * sizeof(wchar_t)));
    wcscpy(*out, text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return give(L"", v); }
  // The setters refuse because the values are fixed; nothing in these tests sets them.
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return give(L"ru-RU", v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  // Checked verbatim against the recorded facts in PlaysThePageForAHost.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return give(L"1.0.4314.35", v); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  // Recorded as allow_single_sign_on false, which the test checks.
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }
};

// Pumps this thread's messages until `done`, at most 60 s.
bool pump_until(const std::function<bool()>& done) {
  // GetTickCount64 gives the 60 s deadline in milliseconds.
  const ULONGLONG end = GetTickCount64() + 60000;
  // The condition is tested before any waiting, so one that already holds returns at once without
  // pumping.
  while (!done()) {
    if (GetTickCount64() > end) return false;
    // Sleeps up to 100 ms or until input arrives. The result is ignored because the drain below
    // runs either way and the loop re-checks `done` and the deadline.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// RegisterClassW's result is unchecked: on a second call the class already exists and
// CreateWindowExW still finds it by name.
HWND make_window() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"StandInTestHost";
  RegisterClassW(&wc);
  // Message-only: the stand-in paints nothing, and this test runs without a display.
  return CreateWindowExW(0, wc.lpszClassName, L"host", 0, 0, 0, 640, 480, HWND_MESSAGE, nullptr, wc.hInstance,
                         nullptr);
}

// A host as small as can be: serves two files of its origin, cancels navigations that
// leave it, refuses windows, permissions and downloads, swallows F5 and Ctrl+R, answers
// "echo" with its payload and "emit" with an event for the listener it names.
struct Host {
  // Each of these three pointers holds one reference of the host's own, taken by AddRef or
  // QueryInterface and given back in stop().
  ICoreWebView2Environment* environment = nullptr;
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2_4* webview = nullptr;
  // True when a completion handler ran while its starting call had not yet returned; the test
  // expects both to stay false.
  bool environment_invoked_inside = false;
  bool controller_invoked_inside = false;
  bool script_added = false;
  std::string added_id;

  // Order matters: the environment must arrive before a controller can be asked for, and every
  // setting, filter and handler is in place before Navigate, the last step, so the first document
  // load already meets them.
  void start(HWND parent) {
    // Captured by reference and cleared right after each starting call returns, so a handler that
    // reads true ran synchronously inside that call.
    bool in_call = true;
    // The environment pointer is only lent for the handler's call, so it is AddRef'd to outlive
    // it.
    const auto done = webview2::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, [&, parent](HRESULT hr, ICoreWebView2Environment* env) {
      environment_invoked_inside = in_call;
      EXPECT_EQ(hr, S_OK);
      environment = env;
      env->AddRef();
      return S_OK;
    });
    auto* options = new Options;
    // A null browser folder is recorded as JSON null, and the data folder as given.
    EXPECT_EQ(standin::environment_function(nullptr, L"C:\\standin-data", options, done.get()), S_OK);
    in_call = false;
    options->Release();
    // An ASSERT here returns only from start(); the caller then checks host.webview for null.
    ASSERT_TRUE(pump_until([&] { return environment != nullptr; }));

    in_call = true;
    const auto made = webview2::handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, [&](HRESULT hr, ICoreWebView2Controller* c) {
      controller_invoked_inside = in_call;
      EXPECT_EQ(hr, S_OK);
      controller = c;
      c->AddRef();
      return S_OK;
    });
    // The parent window is recorded per controller; the test compares it with `parent`.
    EXPECT_EQ(environment->CreateCoreWebView2Controller(parent, made.get()), S_OK);
    in_call = false;
    ASSERT_TRUE(pump_until([&] { return controller != nullptr; }));

    // Recorded in the controller's bounds list as [0,0,640,480].
    controller->put_Bounds(RECT{0, 0, 640, 480});
    ICoreWebView2* base = nullptr;
    ASSERT_EQ(controller->get_CoreWebView2(&base), S_OK);
    // ICoreWebView2_4 is needed for add_DownloadStarting. The base pointer is released at once
    // because `webview` holds its own reference.
    ASSERT_EQ(base->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(&webview)), S_OK);
    base->Release();
    ICoreWebView2Settings* settings = nullptr;
    ASSERT_EQ(webview->get_Settings(&settings), S_OK);
    ICoreWebView2Settings6* settings6 = nullptr;
    // Settings6 is needed for IsSwipeNavigationEnabled. The three puts are expected in
    // settings_put in exactly this order.
    ASSERT_EQ(settings->QueryInterface(IID_ICoreWebView2Settings6, reinterpret_cast<void**>(&settings6)), S_OK);
    settings6->put_AreDefaultContextMenusEnabled(FALSE);
    settings6->put_AreDevToolsEnabled(FALSE);
    settings6->put_IsSwipeNavigationEnabled(FALSE);
    settings6->Release();
    settings->Release();

    const auto added = webview2::handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [&](HRESULT hr, LPCWSTR id) {
      script_added = SUCCEEDED(hr);
      added_id = id ? webview2::narrow(id) : std::string();
      return S_OK;
    });
    // Added before Navigate so that it is among the document-created scripts when the page loads.
    webview->AddScriptToExecuteOnDocumentCreated(L"window.__bridge = 1;", added.get());
    // CONTEXT_ALL is recorded as context 0 in the facts.
    webview->AddWebResourceRequestedFilter(L"https://app.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

    // One token serves every registration because no handler is ever removed.
    EventRegistrationToken token;
    const auto resource = webview2::handler<ICoreWebView2WebResourceRequestedEventHandler>(IID_ICoreWebView2WebResourceRequestedEventHandler, [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
      ICoreWebView2WebResourceRequest* request = nullptr;
      args->get_Request(&request);
      LPWSTR uri = nullptr;
      request->get_Uri(&uri);
      const std::string path = webview2::take_co_string(uri).substr(std::string("https://app.localhost").size());
      request->Release();
      // Only two paths have content; any other gets an empty body and so status 404.
      std::string body = path == "/index.html" ? "<!doctype html><p>page</p>" : path == "/a.js" ? "let a = 1;\n" : "";
      const int status = body.empty() ? 404 : 200;
      // Headers are CRLF-separated lines. The driver's lookup ignores case, so "content-type"
      // finds "Content-Type".
      const std::wstring headers = status == 200 ? (path == "/a.js" ? L"Content-Type: text/javascript\r\nX-Test: one"
                                                                     : L"Content-Type: text/html")
                                                 : L"Content-Type: text/plain";
      // SHCreateMemStream copies the bytes, so `body` may go when the lambda returns. An empty
      // body makes an empty stream.
      IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
      ICoreWebView2WebResourceResponse* response = nullptr;
      environment->CreateWebResourceResponse(stream, status, status == 200 ? L"OK" : L"Not Found", headers.c_str(),
                                             &response);
      stream->Release();
      // The args keep their own reference to the response, so the host's is released next.
      args->put_Response(response);
      response->Release();
      return S_OK;
    });
    webview->add_WebResourceRequested(resource.get(), &token);

    const auto message = webview2::handler<ICoreWebView2WebMessageReceivedEventHandler>(IID_ICoreWebView2WebMessageReceivedEventHandler, [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
      LPWSTR source = nullptr, text = nullptr;
      args->get_Source(&source);
      const std::string from = webview2::take_co_string(source);
      // A message that is not a string is ignored and so never answered.
      if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
      auto m = nlohmann::json::parse(webview2::take_co_string(text));
      // A message without numeric callback and error fields makes nlohmann throw inside this
      // handler.
      const auto ok = m["callback"].get<unsigned>(), err = m["error"].get<unsigned>();
      std::string script;
      if (from.rfind("https://app.localhost/", 0) != 0) {
        script = "window.__TRELLIS_INTERNALS__.__answer(" + std::to_string(ok) + "," + std::to_string(err) +
                 ",false," + nlohmann::json("refused: " + from).dump() + ");";
      } else if (m["cmd"] == "emit") {
        script = "window.__TRELLIS_INTERNALS__.__event(" + m["payload"]["handler"].dump() +
                 ",{\"event\":\"tick\",\"id\":7,\"payload\":{\"n\":1,\"text\":\"a),b\"}});" +
                 "window.__TRELLIS_INTERNALS__.__event(" + m["payload"]["handler"].dump() +
                 ",{\"event\":\"tick\",\"id\":7,\"payload\":{\"n\":2}});" + "window.__TRELLIS_INTERNALS__.__answer(" +
                 std::to_string(ok) + "," + std::to_string(err) + ",true,null);";
      } else {
        // Any other command resolves with its own payload, so echo of {"x":"ю"} returns {"x":"ю"}.
        script = "window.__TRELLIS_INTERNALS__.__answer(" + std::to_string(ok) + "," + std::to_string(err) +
                 ",true," + m["payload"].dump() + ");";
      }
      const auto run = webview2::handler<ICoreWebView2ExecuteScriptCompletedHandler>(IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; });
      // The script is widened to UTF-16 for the API; its completion result is ignored.
      webview->ExecuteScript(webview2::widen(script).c_str(), run.get());
      return S_OK;
    });
    webview->add_WebMessageReceived(message.get(), &token);

    const auto navigation = webview2::handler<ICoreWebView2NavigationStartingEventHandler>(IID_ICoreWebView2NavigationStartingEventHandler, [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
      LPWSTR uri = nullptr;
      args->get_Uri(&uri);
      // Navigations leaving the origin are cancelled; the driver reports true for the away
      // navigation and false for the one inside.
      if (webview2::take_co_string(uri).rfind("https://app.localhost/", 0) != 0) args->put_Cancel(TRUE);
      return S_OK;
    });
    webview->add_NavigationStarting(navigation.get(), &token);
    const auto window = webview2::handler<ICoreWebView2NewWindowRequestedEventHandler>(IID_ICoreWebView2NewWindowRequestedEventHandler, [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
      // Marked handled without giving a new window, which the driver reports as {true, false}.
      return args->put_Handled(TRUE);
    });
    webview->add_NewWindowRequested(window.get(), &token);
    const auto permission = webview2::handler<ICoreWebView2PermissionRequestedEventHandler>(IID_ICoreWebView2PermissionRequestedEventHandler, [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
      return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
    });
    webview->add_PermissionRequested(permission.get(), &token);
    // Cancelled without marking the download handled, hence {true, false}.
    const auto download = webview2::handler<ICoreWebView2DownloadStartingEventHandler>(IID_ICoreWebView2DownloadStartingEventHandler, [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
      return args->put_Cancel(TRUE);
    });
    webview->add_DownloadStarting(download.get(), &token);
    const auto key = webview2::handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(IID_ICoreWebView2AcceleratorKeyPressedEventHandler, [](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
      UINT vk = 0;
      args->get_VirtualKey(&vk);
      const bool ctrl = GetKeyState(VK_CONTROL) < 0;
      if (vk == VK_F5 || (ctrl && vk == 'R')) args->put_Handled(TRUE);
      return S_OK;
    });
    controller->add_AcceleratorKeyPressed(key.get(), &token);

    // Triggers the document load through the resource handler above, which wait_loaded observes.
    EXPECT_EQ(webview->Navigate(L"https://app.localhost/index.html"), S_OK);
  }

  void stop() {
    // Closed before the references go; stop() releases exactly the three references start() took.
    controller->Close();
    webview->Release();
    controller->Release();
    environment->Release();
  }
};

TEST(StandIn, FailsStartUpAsAskedAndAnswersLater) {
  // A failing return must leave the handler uncalled for good.
  standin::configure({.environment_returns = E_UNEXPECTED});
  const auto never = webview2::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, [](HRESULT, ICoreWebView2Environment*) {
    ADD_FAILURE() << "a handler called after the function failed";
    return S_OK;
  });
  // Null options are accepted here; only the result is checked.
  EXPECT_EQ(standin::environment_function(nullptr, L"C:\\x", nullptr, never.get()), E_UNEXPECTED);

  // Now the call itself succeeds but its handler later receives the error and a null environment.
  standin::configure({.environment_invokes = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)});
  HRESULT got = S_OK;
  bool called = false, inside = true;
  const auto done = webview2::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, [&](HRESULT hr, ICoreWebView2Environment* env) {
    called = true;
    EXPECT_FALSE(inside);
    EXPECT_EQ(env, nullptr);
    got = hr;
    return S_OK;
  });
  EXPECT_EQ(standin::environment_function(nullptr, L"C:\\x", nullptr, done.get()), S_OK);
  // Cleared after the call returns, so the handler sees false only if it was deferred as required.
  inside = false;
  ASSERT_TRUE(pump_until([&] { return called; }));
  EXPECT_EQ(got, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Restores the default options, so later tests start normally.
  standin::configure({});
}

TEST(StandIn, PlaysThePageForAHost) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  const HWND parent = make_window();
  ASSERT_NE(parent, nullptr);
  Host host;
  host.start(parent);
  ASSERT_NE(host.webview, nullptr);
  EXPECT_FALSE(host.environment_invoked_inside);
  EXPECT_FALSE(host.controller_invoked_inside);

  // The page, played from another thread while this one runs the loop.
  std::atomic<bool> finished{false};
  // `seen` and `failure` are written only by the page thread and read after join(), which orders
  // the accesses.
  nlohmann::json seen;
  std::string failure;
  // Every driver call blocks until the loop below has done its work, so this must run on a thread
  // other than the loop's.
  std::thread page([&] {
    // A Timeout or other exception lands in `failure` rather than escaping and terminating the
    // process.
    try {
      seen["loaded"] = standin::wait_loaded();
      seen["page"] = standin::page();
      auto script = standin::request("https://app.localhost/a.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT);
      seen["script"] = {script.filtered, script.status, script.reason, std::string(script.body.begin(), script.body.end()),
                        script.header("content-type").value_or("-"), script.header("x-test").value_or("-")};
      auto missing = standin::request("https://app.localhost/none.css", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET);
      seen["missing"] = {missing.status, missing.reason};
      // Outside the filter, so the host's handler never sees it and filtered stays false.
      seen["elsewhere_filtered"] = standin::request("https://elsewhere.example/a.js").filtered;
      seen["away_cancelled"] = standin::try_navigate("https://elsewhere.example/");
      seen["inside_cancelled"] = standin::try_navigate("https://app.localhost/index.html");
      auto window = standin::try_new_window("https://elsewhere.example/");
      seen["window"] = {window.handled, window.new_window_given};
      seen["permission"] = standin::permission(COREWEBVIEW2_PERMISSION_KIND_CAMERA);
      auto download = standin::download("https://app.localhost/file.zip");
      seen["download"] = {download.cancelled, download.handled};
      seen["keys"] = {standin::accelerator(VK_F5, standin::kNone), standin::accelerator('R', standin::kCtrl),
                      standin::accelerator('R', standin::kNone), standin::accelerator('C', standin::kCtrl)};
      auto echo = standin::invoke("echo", {{"x", "ю"}});
      seen["echo"] = {echo.resolved, echo.value};
      // From a foreign source, so the host answers with a refusal instead of the payload.
      auto refused = standin::invoke("echo", {}, "https://evil.example/");
      seen["refused"] = {refused.resolved, refused.value};
      // The emit payload names this number, and the events the host raises must carry it back.
      const auto handler = standin::new_callback();
      auto emitted = standin::invoke("emit", {{"handler", handler}});
      seen["emit_resolved"] = emitted.resolved;
      // Both events run inside the emit's answering script, but waiting still guards against
      // reading before they are recorded.
      auto events = standin::wait_events([](auto& e) { return e.size() >= 2; });
      for (auto& e : events) seen["events"].push_back({e.handler == handler, e.event, e.id, e.payload});
      seen["facts"] = standin::facts().json;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    finished = true;
  });
  // The loop thread keeps pumping until the page thread finishes, because the drivers need it.
  const bool ended = pump_until([&] { return finished.load(); });
  // Joined before any ASSERT can return, since destroying a joinable std::thread terminates the
  // process.
  page.join();
  ASSERT_TRUE(ended);
  ASSERT_EQ(failure, "");

  EXPECT_EQ(seen["loaded"], true);
  EXPECT_EQ(seen["page"], "https://app.localhost/index.html");
  EXPECT_EQ(seen["script"], nlohmann::json({true, 200, "OK", "let a = 1;\n", "text/javascript", "one"}));
  EXPECT_EQ(seen["missing"], nlohmann::json({404, "Not Found"}));
  EXPECT_EQ(seen["elsewhere_filtered"], false);
  EXPECT_EQ(seen["away_cancelled"], true);
  EXPECT_EQ(seen["inside_cancelled"], false);
  EXPECT_EQ(seen["window"], nlohmann::json({true, false}));
  EXPECT_EQ(seen["permission"], COREWEBVIEW2_PERMISSION_STATE_DENY);
  EXPECT_EQ(seen["download"], nlohmann::json({true, false}));
  EXPECT_EQ(seen["keys"], nlohmann::json({true, true, false, false}));
  EXPECT_EQ(seen["echo"], nlohmann::json({true, {{"x", "ю"}}}));
  EXPECT_EQ(seen["refused"], nlohmann::json({false, "refused: https://evil.example/"}));
  EXPECT_EQ(seen["emit_resolved"], true);
  EXPECT_EQ(seen["events"], nlohmann::json::parse(R"([[true,"tick",7,{"n":1,"text":"a),b"}],[true,"tick",7,{"n":2}]])"));

  const auto& f = seen["facts"];
  EXPECT_EQ(f["environment"]["browser_folder"], nullptr);
  EXPECT_EQ(f["environment"]["user_data_folder"], "C:\\standin-data");
  EXPECT_EQ(f["environment"]["language"], "ru-RU");
  EXPECT_EQ(f["environment"]["target_compatible_browser_version"], "1.0.4314.35");
  EXPECT_EQ(f["environment"]["allow_single_sign_on"], false);
  EXPECT_EQ(f["controllers"][0]["parent"], reinterpret_cast<std::uintptr_t>(parent));
  EXPECT_EQ(f["controllers"][0]["bounds"], nlohmann::json::parse("[[0,0,640,480]]"));
  EXPECT_EQ(f["settings"]["AreDefaultContextMenusEnabled"], false);
  EXPECT_EQ(f["settings"]["AreDevToolsEnabled"], false);
  EXPECT_EQ(f["settings"]["IsScriptEnabled"], true);
  EXPECT_EQ(f["settings_put"],
            nlohmann::json({"AreDefaultContextMenusEnabled=false", "AreDevToolsEnabled=false",
                            "IsSwipeNavigationEnabled=false"}));
  EXPECT_EQ(f["document_scripts_at_load"], nlohmann::json({"window.__bridge = 1;"}));
  EXPECT_EQ(f["filters"], nlohmann::json::parse(R"([{"uri":"https://app.localhost/*","context":0}])"));
  EXPECT_EQ(f["document"]["status"], 200);
  EXPECT_EQ(f["navigate_calls"], nlohmann::json({"https://app.localhost/index.html"}));
  // Three navigations: the host's Navigate, then the away and inside ones from try_navigate, in
  // that order.
  EXPECT_EQ(f["navigations"].size(), 3u);
  EXPECT_EQ(f["navigations"][1], nlohmann::json::parse(
                                     R"({"uri":"https://elsewhere.example/","user_initiated":true,"cancelled":true})"));
  EXPECT_EQ(f["handlers"]["WebMessageReceived"], 1);
  EXPECT_EQ(f["off_loop"], nlohmann::json::array());
  EXPECT_EQ(f["dropped_messages"], nlohmann::json::array());
  EXPECT_TRUE(host.script_added);
  EXPECT_EQ(host.added_id, "1");

  // Every object goes once the host lets go of it and the queued completions have run.
  host.stop();
  EXPECT_TRUE(pump_until([] { return standin::live_objects() == 0; })) << standin::live_objects() << " alive";
  DestroyWindow(parent);
  CoUninitialize();
}

}  // namespace

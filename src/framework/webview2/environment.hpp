// How the WebView2 backend gets its web-view environment. The product takes Microsoft's
// loader and the runtime installed for the whole machine; a test program puts a function
// of its own in their place before the application runs.
#pragma once

#include <windows.h>

#include <WebView2.h>

namespace trellis::webview2 {

// The loader's CreateCoreWebView2EnvironmentWithOptions.
using EnvironmentFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                     ICoreWebView2EnvironmentOptions* options,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// From now on windows get their environment from `create`, called on the event loop's
// thread with no browser folder, the run's data folder and the backend's options. No
// loader is loaded and no runtime is looked for.
void use_environment_function(EnvironmentFunction create);

// The host name of the app's pages: they are served from https://trellis.localhost/.
inline constexpr const wchar_t* kAppHost = L"trellis.localhost";

}  // namespace trellis::webview2

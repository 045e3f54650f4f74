// The WebView2 SDK's header as this compiler reads it: the loader's entry point and the
// interfaces the backend implements and calls, with their IIDs.
#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <type_traits>

namespace {
using EnvironmentFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
static_assert(std::is_same_v<decltype(&CreateCoreWebView2EnvironmentWithOptions), EnvironmentFunction>);
static_assert(std::is_base_of_v<IUnknown, ICoreWebView2EnvironmentOptions>);
static_assert(std::is_base_of_v<IUnknown, ICoreWebView2Controller>);
static_assert(std::is_base_of_v<ICoreWebView2, ICoreWebView2_2>);
static_assert(std::is_base_of_v<IUnknown, ICoreWebView2WebResourceRequestedEventHandler>);
static_assert(sizeof(EventRegistrationToken) == sizeof(std::int64_t));
}  // namespace

// The IIDs are the header's own definitions.
extern "C" const IID* const trellis_webview2_iid = &IID_ICoreWebView2;

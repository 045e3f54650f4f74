# Microsoft's WebView2 SDK for the Windows build: the NuGet package that
# scripts/fetch-sources restores into KORVALEN_DEPS_DIR/nuget, at the version that
# cmake/webview2-sdk/packages.lock.json pins. Gives
#   korvalen_webview2_sdk         its headers, as system headers, with our compatibility
#                                 header for what mingw-w64 names otherwise
#   KORVALEN_WEBVIEW2_LOADER_DLL  the x64 loader library
#   KORVALEN_WEBVIEW2_TARGET_VERSION  the runtime version this SDK's interfaces need
if(TARGET korvalen_webview2_sdk)
  return()
endif()
set(KORVALEN_DEPS_DIR ${PROJECT_SOURCE_DIR}/build/deps CACHE PATH "Folder of fetched dependency sources")
set(lock ${PROJECT_SOURCE_DIR}/cmake/webview2-sdk/packages.lock.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lock})
file(READ ${lock} lock_text)
string(JSON webview2_version GET "${lock_text}" dependencies net10.0 Microsoft.Web.WebView2 resolved)
set(root ${KORVALEN_DEPS_DIR}/nuget/microsoft.web.webview2/${webview2_version})
if(NOT EXISTS ${root}/.korvalen-complete OR NOT EXISTS ${root}/build/native/include/WebView2.h)
  message(FATAL_ERROR "the WebView2 SDK ${webview2_version} is not in ${KORVALEN_DEPS_DIR}/nuget: run scripts/fetch-sources")
endif()
message(STATUS "WebView2 SDK ${webview2_version} from ${root}")
add_library(korvalen_webview2_sdk INTERFACE)
target_include_directories(korvalen_webview2_sdk SYSTEM INTERFACE
                           ${PROJECT_SOURCE_DIR}/src/framework/webview2/compat ${root}/build/native/include)
set(KORVALEN_WEBVIEW2_LOADER_DLL ${root}/build/native/x64/WebView2Loader.dll)
# Read from the SDK's options header, which the build does not compile (it needs WRL).
file(STRINGS ${root}/build/native/include/WebView2EnvironmentOptions.h target_line
     REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
string(REGEX REPLACE ".*L\"([0-9.]+)\".*" "\\1" KORVALEN_WEBVIEW2_TARGET_VERSION "${target_line}")
if(NOT KORVALEN_WEBVIEW2_TARGET_VERSION MATCHES "^[0-9]+\\.[0-9.]+$")
  message(FATAL_ERROR "the WebView2 SDK names no target runtime version")
endif()

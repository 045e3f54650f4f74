// The build without a web-view backend: the application cannot start.
#include "framework/core.hpp"

namespace trellis {

namespace detail {
std::expected<void, std::string> run_backend(std::shared_ptr<AppCore>) {
  return std::unexpected(std::string(
      "this build has no web-view backend (the WebView2 backend is not part of this build), so no window can be opened"));
}
}  // namespace detail

}  // namespace trellis

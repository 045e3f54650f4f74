// The build without a web-view backend: the application cannot start.
#include "framework/core.hpp"
#include "framework/dialog.hpp"

namespace trellis {

namespace detail {
std::expected<void, std::string> run_backend(std::shared_ptr<AppCore>) {
  return std::unexpected(std::string(
      "this build has no web-view backend (the WebView2 backend is not part of this build), so no window can be opened"));
}
}  // namespace detail

namespace dialog {
std::shared_ptr<FolderPicker> platform_folder_picker() { return no_folder_picker(); }
}  // namespace dialog

}  // namespace trellis

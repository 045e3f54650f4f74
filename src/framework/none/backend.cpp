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
namespace {
class NoPicker : public FolderPicker {
 public:
  void show(std::optional<std::string>, FolderCallback) override {}  // released without a call
};
}  // namespace
std::shared_ptr<FolderPicker> platform_folder_picker() { return std::make_shared<NoPicker>(); }
}  // namespace dialog

}  // namespace trellis

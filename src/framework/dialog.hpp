// The dialog plugin ("dialog"): the folder picker the application's commands open.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace trellis {
class Plugin;
namespace detail {
class AppCore;
}
}  // namespace trellis

namespace trellis::dialog {

// The chosen folder (a host path on the host build, UTF-8), or nothing on cancel.
using FolderCallback = std::move_only_function<void(std::optional<std::string> folder)>;

// The platform's folder picker. The service calls show on the event loop's thread.
// The picker later calls `done` once with the answer, from any thread, or releases it
// without a call when it cannot show a picker. Tests put a scripted one in its place.
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  virtual void show(std::optional<std::string> start_folder, FolderCallback done) = 0;
};

// The backend's own picker: GTK's on the host build, the system's folder dialog on
// Windows.
std::shared_ptr<FolderPicker> platform_folder_picker();

// A picker that releases every request without a call: a build or a run without one.
std::shared_ptr<FolderPicker> no_folder_picker();

class Dialog;

// One folder request, with the service's defaults: no title, filters, file name or owner.
class FolderRequest {
 public:
  FolderRequest& set_directory(std::string folder) & {
    start_ = std::move(folder);
    return *this;
  }
  FolderRequest&& set_directory(std::string folder) && { return std::move(set_directory(std::move(folder))); }
  // Shows the picker. `done` is called at most once, on a thread of its own, with the
  // chosen folder or nothing; when the picker cannot be shown it is released uncalled.
  void pick_folder(FolderCallback done) &&;

 private:
  friend class Dialog;
  explicit FolderRequest(const Dialog* service) : service_(service) {}
  const Dialog* service_;
  std::optional<std::string> start_;
};

// The service, kept as managed state of the application (AppHandle::dialog()).
class Dialog {
 public:
  Dialog(std::weak_ptr<detail::AppCore> core, std::shared_ptr<FolderPicker> picker)
      : core_(std::move(core)), picker_(std::move(picker)) {}
  FolderRequest file() const { return FolderRequest(this); }

 private:
  friend class FolderRequest;
  std::weak_ptr<detail::AppCore> core_;
  std::shared_ptr<FolderPicker> picker_;
};

// The plugin to add to the builder; nullptr picker: platform_folder_picker().
std::unique_ptr<Plugin> init(std::shared_ptr<FolderPicker> picker = nullptr);

}  // namespace trellis::dialog

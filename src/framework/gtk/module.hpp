// The WebKitGTK backend is a module of its own, loaded only when a window is to be
// opened: the silent modes never map GTK, WebKitGTK and their libraries. The module
// hands the program its two entry points; the rest of the framework it reaches through
// the symbols the program exports (gtk/exports.list).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "framework/core.hpp"
#include "framework/dialog.hpp"

namespace trellis::detail {

struct GtkModule {
  std::expected<void, std::string> (*run_backend)(std::shared_ptr<AppCore> core) = nullptr;
  std::shared_ptr<dialog::FolderPicker> (*folder_picker)() = nullptr;
};

// The module's one exported C name: fills in its entry points.
inline constexpr const char* kGtkModuleEntry = "trellis_gtk_module";
using GtkModuleEntry = void (*)(GtkModule* module);

}  // namespace trellis::detail

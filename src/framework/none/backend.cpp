// The Windows build's folder picker until the system's dialog is there: every request
// is released without a call.
#include "framework/dialog.hpp"

namespace trellis::dialog {
std::shared_ptr<FolderPicker> platform_folder_picker() { return no_folder_picker(); }
}  // namespace trellis::dialog

// The removal engine: seven reported steps, best-effort throughout.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/operation.hpp"
#include "engine/progress.hpp"
#include "os/system.hpp"

namespace engine {

// "InstallLocation" of the uninstall entry; nothing when missing, unreadable or empty.
std::optional<std::string> read_install_location(os::System& sys);

void remove_shortcuts(os::System& sys);
void remove_autostart_value(os::System& sys);

// Removes the install folder, at most 15 attempts 400 ms apart while something of the
// product's stays, and has what still stays deleted at the next start. Only a folder
// that is the product's throughout goes whole; elsewhere only the product's own files
// (name and content) go, then the folders this leaves empty. No link is entered.
void remove_dir_with_retries(os::System& sys, std::string_view folder);

// The uninstall entry, the class keys under HKEY_CURRENT_USER and every loaded user hive.
void remove_registry_records(os::System& sys);
// The client's data folders: the running user's, every profile's, the machine-wide one.
void remove_user_data(os::System& sys);

// Without an install location, the removal that was started from the uninstaller copy
// in a folder takes that folder (see removal_start_folder).
OperationResult run_uninstall_steps(os::System& sys, UiHandle* ui);

}  // namespace engine

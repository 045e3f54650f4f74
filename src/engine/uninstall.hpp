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

// Removes folder as a tree, at most 15 attempts 400 ms apart while it still exists.
// In a protected place, or one that holds what the product did not put there, only the
// product's own files are removed, with the same retries.
void remove_dir_with_retries(os::System& sys, std::string_view folder);

// The uninstall entry, the class keys under HKEY_CURRENT_USER and every loaded user hive.
void remove_registry_records(os::System& sys);
// The client's data folders: the running user's, every profile's, the machine-wide one.
void remove_user_data(os::System& sys);

OperationResult run_uninstall_steps(os::System& sys, UiHandle* ui);

}  // namespace engine

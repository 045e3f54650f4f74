// Shell-link shortcuts to the client: the Start menu for all users, the public desktop.
#pragma once

#include <string_view>

#include "os/system.hpp"

namespace engine {

// Writes link as a shell link to target (working folder: the target's folder; icon: the
// target, index 0). Fails with "CoCreateInstance: ", "SetPath: ", "cast IPersistFile: "
// or "Save lnk: " followed by the COM error text.
os::Status create_shortcut(os::System& sys, std::string_view target, std::string_view link);

// Create the folder with its parents (system error text), then the shortcut
// (create_shortcut's message).
os::Status create_start_menu_shortcut(os::System& sys, std::string_view client);
os::Status create_desktop_shortcut(os::System& sys, std::string_view client);

}  // namespace engine

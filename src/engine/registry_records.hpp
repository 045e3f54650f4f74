// The uninstall entry (HKEY_LOCAL_MACHINE) and the autostart value (HKEY_CURRENT_USER).
#pragma once

#include <cstdint>
#include <string_view>

#include "os/system.hpp"

namespace engine {

// The ten values of the uninstall entry, in order; the first failure ends it.
os::Status write_uninstall_entry(os::System& sys, std::string_view install_folder);

// Bytes below folder as the listings report them; links are not followed; never fails.
std::uint64_t dir_size(os::System& sys, std::string_view folder);

// The autostart value: the client's path in double quotes.
os::Status set_autostart(os::System& sys, std::string_view client);

}  // namespace engine

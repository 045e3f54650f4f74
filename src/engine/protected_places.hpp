// Places that removal must never wipe, whatever the uninstall entry says: drive and
// share roots, system and profile folders, the bases the product installs under.
// There only the product's own files are removed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "os/system.hpp"

namespace engine {

// A path in a form for comparison: one backslash between components, "." and ".."
// resolved lexically, no trailing separator (but for a root), ASCII letters lower-cased.
std::string normalize_for_compare(std::string_view path);

// True when removing the folder whole could take what is not the product's: a path
// that is not absolute as written, a drive or share root, the Windows folder or anything
// below it, or a place that is, or holds, one of: the ProgramFiles, ProgramData and
// PUBLIC bases, the users folder, every profile and each folder at its top, AppData's
// Roaming, Local and LocalLow, the temporary folder, and every known folder the system
// reports. Places are compared as the system resolves the path (full path, long names,
// links) and by what they are on disk, so that another spelling of a place is the place.
bool is_protected_location(os::System& sys, std::string_view location);

}  // namespace engine

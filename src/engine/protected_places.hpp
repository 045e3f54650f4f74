// Places that removal must never wipe, whatever the uninstall entry says: drive and
// share roots, system and profile folders, the bases the product installs under.
// There only the product's own files are removed.
#pragma once

#include <span>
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

// True when the folder's top level holds nothing but the first names of the product's
// files (the payload's and the uninstaller); false when it cannot be listed.
bool holds_only_product_entries(os::System& sys, std::string_view folder, std::span<const std::string> files);

// True when a removal may delete the folder whole: it is not protected and holds only
// what the product put there. Otherwise only the product's own files go.
bool removes_whole(os::System& sys, std::string_view folder);

// What the installer puts into an install folder: the payload's entries and the
// uninstaller copy, relative to the folder.
std::vector<std::string> product_file_names();

// Deletes each product file below folder, then the folders below it that this leaves
// empty (never folder itself). Every error is ignored.
void remove_product_files(os::System& sys, std::string_view folder, std::span<const std::string> files);
// True while any of the product files still exists below folder.
bool product_files_remain(os::System& sys, std::string_view folder, std::span<const std::string> files);

}  // namespace engine

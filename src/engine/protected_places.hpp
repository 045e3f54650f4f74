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

// True for a drive root, a share root, a path that is not absolute, the Windows folder
// or anything below it, the ProgramFiles bases, the ProgramData base, the users folder,
// a profile folder, the public profile, or a profile's desktop, documents or downloads.
bool is_protected_location(os::System& sys, std::string_view location);

// What the installer puts into an install folder: the payload's entries and the
// uninstaller copy, relative to the folder.
std::vector<std::string> product_file_names();

// Deletes each product file below folder, then the folders below it that this leaves
// empty (never folder itself). Every error is ignored.
void remove_product_files(os::System& sys, std::string_view folder, std::span<const std::string> files);
// True while any of the product files still exists below folder.
bool product_files_remain(os::System& sys, std::string_view folder, std::span<const std::string> files);

}  // namespace engine

// Removal runs from a copy of the program in the temporary folder, never from the
// "uninstall.exe" inside the folder it deletes.
#pragma once

#include <optional>
#include <string>

#include "os/system.hpp"

namespace engine {

// True unless the running program lies in the temporary folder (or below it);
// true as well when either path cannot be obtained.
bool runs_outside_temp(os::System& sys);

// Component-wise prefix test: separators of either kind, repeated or trailing, do not
// count; the drive letter compares without case, every other component exactly.
bool path_is_within(std::string_view folder, std::string_view path);

// Copies the program to "korvalen-uninstall.exe" in the temporary folder and starts the
// copy with "--uninstall-silent" (silent) or "--uninstall", followed, when the program
// runs as a folder's "uninstall.exe", by "--started-in" and that folder; when the copy
// cannot be made, cleans up in place without any report, in that folder when the
// uninstall entry names none.
void relocate_and_uninstall(os::System& sys, bool silent);

// The folder named after "--started-in" on the command line, when it is absolute and
// holds, as a plain file, an "uninstall.exe" with the running program's own bytes;
// nothing otherwise. It stands in for a missing install location.
std::optional<std::string> removal_start_folder(os::System& sys);

}  // namespace engine

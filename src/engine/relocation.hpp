// Removal runs from a copy of the program in the temporary folder, never from the
// "uninstall.exe" inside the folder it deletes.
#pragma once

#include "os/system.hpp"

namespace engine {

// True unless the running program lies in the temporary folder (or below it);
// true as well when either path cannot be obtained.
bool runs_outside_temp(os::System& sys);

// Component-wise prefix test: separators of either kind, repeated or trailing, do not
// count; the drive letter compares without case, every other component exactly.
bool path_is_within(std::string_view folder, std::string_view path);

// Copies the program to "korvalen-uninstall.exe" in the temporary folder and starts the
// copy with "--uninstall-silent" (silent) or "--uninstall"; when the copy cannot be made,
// cleans up in place without any report.
void relocate_and_uninstall(os::System& sys, bool silent);

}  // namespace engine

// What the process does about itself before anything else runs.
#pragma once

namespace os {

// Limits the libraries that the process loads from now on to the system directory, so
// that a DLL planted beside the program or in the working folder is never loaded.
void restrict_dll_search();

}  // namespace os

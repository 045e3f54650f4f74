#include "os/startup.hpp"

namespace os {

// The stand-in loads no libraries at run time.
void restrict_dll_search() {}

}  // namespace os

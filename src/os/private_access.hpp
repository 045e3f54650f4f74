// The access that System::create_private_dir gives a new folder, in the system's own
// notation: a security descriptor in SDDL on Windows, the mode on the host.
#pragma once

#include <string>

namespace os {

std::string private_access_text();

}  // namespace os

// How many processors this process may run on.
#pragma once

namespace os {

// The processors of the process's affinity, at least 1.
unsigned usable_processors();

}  // namespace os

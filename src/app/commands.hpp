// Placeholder until the commands land: the handler knows no name.
#pragma once

#include "framework/trellis.hpp"

namespace app {
bool dispatch_command(trellis::Invoke call);
}

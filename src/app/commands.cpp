#include "app/commands.hpp"

namespace app {
bool dispatch_command(trellis::Invoke) { return false; }
}  // namespace app

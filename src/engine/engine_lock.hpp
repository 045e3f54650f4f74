// One engine run at a time on a machine: an install, a removal and the in-place
// clean-up each wait here for a running one before their first step.
#pragma once

#include <memory>
#include <string_view>

#include "os/system.hpp"

namespace engine {

inline constexpr std::string_view kEngineLockName = "KorvalenConnectSetupEngine";

// Waits for the machine-wide engine lock and holds it until the result is dropped, on
// the same thread. When the system cannot give the lock the run goes on without it:
// nothing when the lock is not had.
[[nodiscard]] std::unique_ptr<os::MachineLock> hold_engine_lock(os::System& sys);

}  // namespace engine

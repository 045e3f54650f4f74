/*
 * Takes the machine-wide engine lock, giving null instead of failing when the system cannot
 * provide it.
 */
#include "engine/engine_lock.hpp"

namespace engine {

std::unique_ptr<os::MachineLock> hold_engine_lock(os::System& sys) {
  auto lock = sys.acquire_machine_lock(kEngineLockName);
  if (!lock) return nullptr;
  return std::move(*lock);
}

}  // namespace engine

/*
 * Counts the processors this process may run on: the bits set in its affinity mask, otherwise the
 * system's processor count, never below one.
 */
#include "os/processors.hpp"

#include <windows.h>

#include <bit>

namespace os {

unsigned usable_processors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  }
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace os

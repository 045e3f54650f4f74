// The machine-wide lock: a named mutex in the Global namespace.
#include <windows.h>

#include "os/win32/util.hpp"
#include "os/win32/win32_system.hpp"

namespace os {
namespace {

class NamedMutexLock : public MachineLock {
 public:
  explicit NamedMutexLock(HANDLE mutex) : mutex_(mutex) {}
  NamedMutexLock(const NamedMutexLock&) = delete;
  NamedMutexLock& operator=(const NamedMutexLock&) = delete;
  ~NamedMutexLock() override {
    ReleaseMutex(mutex_);  // by the thread that acquired it
    CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
};

}  // namespace

Result<std::unique_ptr<MachineLock>> Win32System::acquire_machine_lock(std::string_view name) {
  // Not inheritable: no security attributes.
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, win32::wide("Global\\" + std::string(name)).c_str());
  if (mutex == nullptr) return win32::fail_last();
  // WAIT_ABANDONED: its holder ended without releasing it; it is ours now.
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    const auto failed = win32::fail_last();
    CloseHandle(mutex);
    return failed;
  }
  return std::make_unique<NamedMutexLock>(mutex);
}

}  // namespace os

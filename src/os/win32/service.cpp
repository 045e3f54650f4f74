// A service's state from the service control manager.
#include <windows.h>

#include "os/win32/util.hpp"
#include "os/win32/win32_system.hpp"

namespace os {
namespace {

// Closes a service control manager handle at scope exit; a null handle from a failed open is
// skipped.
struct ServiceHandle {
  SC_HANDLE handle;
  ~ServiceHandle() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
};

}  // namespace

// Connects to the local service control manager and opens the service with query rights only.
Result<System::ServiceState> Win32System::service_state(std::string_view name) {
  const ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (manager.handle == nullptr) return win32::fail_last();
  const ServiceHandle service{OpenServiceW(manager.handle, win32::wide(name).c_str(), SERVICE_QUERY_STATUS)};
  if (service.handle == nullptr) {
    const DWORD code = GetLastError();
    // A service that is not installed is a result, not an error.
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) return ServiceState::Gone;
    return win32::fail_code(code);
  }
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.handle, &status)) return win32::fail_last();
  // Any other state, pending ones included, counts as NotStopped.
  return status.dwCurrentState == SERVICE_STOPPED ? ServiceState::Stopped : ServiceState::NotStopped;
}

}  // namespace os

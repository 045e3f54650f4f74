// Stand-in service program.
//   korvalen-service.exe --install   registers KorvalenConnectService (own process,
//                                    demand start, this program as its binary) and ends
//   korvalen-service.exe             run by the service control manager: runs the
//                                    service until it is asked to stop
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Not const, because SERVICE_TABLE_ENTRYW takes a non-const wide string for the service name.
wchar_t kServiceName[] = L"KorvalenConnectService";
constexpr wchar_t kDisplayName[] = L"Korvalen Connect Service";

SERVICE_STATUS_HANDLE g_status_handle = nullptr;
HANDLE g_stop_event = nullptr;

// Stop and shutdown controls are accepted only while running. Pending states carry a 3000 ms wait
// hint; running and stopped carry none. Any call needs g_status_handle to be set first.
void report(DWORD state, DWORD exit_code = NO_ERROR) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exit_code;
  status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 3000;
  SetServiceStatus(g_status_handle, &status);
}

// Stop and shutdown report stop-pending, then set the event that service_main waits on.
// Interrogate needs no action here. Any other control gets ERROR_CALL_NOT_IMPLEMENTED.
DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      report(SERVICE_STOP_PENDING);
      SetEvent(g_stop_event);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI service_main(DWORD, wchar_t**) {
  // Registration must come before any report, since report sends through this handle. If
  // registration fails, the function returns without reporting any state.
  g_status_handle = RegisterServiceCtrlHandlerExW(kServiceName, handler, nullptr);
  if (g_status_handle == nullptr) return;
  // Manual-reset and initially unsignalled, so the event stays set once stop is asked.
  g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_stop_event == nullptr) {
    report(SERVICE_STOPPED, GetLastError());
    return;
  }
  report(SERVICE_RUNNING);
  // Blocks until handler signals the event. The stopped report that follows lets the dispatcher
  // call in wmain return.
  WaitForSingleObject(g_stop_event, INFINITE);
  report(SERVICE_STOPPED);
}

int fail(const char* what) {
  std::fprintf(stderr, "korvalen-service: %s failed (error %lu)\n", what, GetLastError());
  return 1;
}

int install() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // When the path is cut short, the return equals the buffer size, so the buffer doubles, for
    // example from 260 to 520, until the return is smaller.
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return fail("GetModuleFileNameW");
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // The quotes keep a path with spaces as one program path for the service manager.
  const std::wstring binary = L"\"" + path + L"\"";
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) return fail("OpenSCManagerW");
  SC_HANDLE service = CreateServiceW(manager, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service == nullptr && GetLastError() == ERROR_SERVICE_EXISTS) {
    // Registered before: point it at this program.
    service = OpenServiceW(manager, kServiceName, SERVICE_CHANGE_CONFIG);
    // If OpenServiceW fails, service stays null and the branch below reports the failure.
    if (service != nullptr &&
        !ChangeServiceConfigW(service, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, kDisplayName)) {
      const int rc = fail("ChangeServiceConfigW");
      CloseServiceHandle(service);
      CloseServiceHandle(manager);
      return rc;
    }
  }
  if (service == nullptr) {
    const int rc = fail("CreateServiceW");
    CloseServiceHandle(manager);
    return rc;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Exactly one argument, "--install", registers. With no arguments the thread goes to the
  // dispatcher, which runs service_main. That call fails when the service control manager did not
  // start the process.
  if (argc == 2 && std::wcscmp(argv[1], L"--install") == 0) return install();
  if (argc != 1) {
    std::fprintf(stderr, "usage: korvalen-service.exe [--install]\n");
    return 2;
  }
  SERVICE_TABLE_ENTRYW table[] = {{kServiceName, service_main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return fail("StartServiceCtrlDispatcherW");
  return 0;
}

// The context thread on Windows: CreateThread with the stack size reserved, and a name.
#include <windows.h>

#include <memory>

#include "app_start.hpp"
#include "os/win32/util.hpp"

namespace korvalen_setup_lib {

namespace {
struct Start {
  std::function<void()> body;
  std::wstring name;
};
DWORD WINAPI thread_main(LPVOID p) {
  std::unique_ptr<Start> start(static_cast<Start*>(p));
  // SetThreadDescription is not in every kernel32: looked up, and skipped when absent.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"))
    if (auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription"))))
      set(GetCurrentThread(), start->name.c_str());
  start->body();
  return 0;
}
}  // namespace

std::expected<void, os::Error> run_on_new_thread(std::size_t stack_size, const char* name, std::function<void()> body) {
  auto start = std::make_unique<Start>(Start{std::move(body), os::win32::wide(name)});
  HANDLE thread = CreateThread(nullptr, stack_size, thread_main, start.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return std::unexpected(os::win32::last_error());
  start.release();
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

std::size_t current_thread_stack_size() {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
}

}  // namespace korvalen_setup_lib

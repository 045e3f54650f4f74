#include <windows.h>

#include "os/text.hpp"
#include "os/win32/util.hpp"
#include "os/win32/win32_system.hpp"
#include "support/test_system.hpp"

namespace test {

std::unique_ptr<os::System> make_system() { return std::make_unique<os::Win32System>(); }

std::string platform_description() {
  using WineVersion = const char*(__cdecl*)();
  const auto fn = reinterpret_cast<WineVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
  if (fn != nullptr) return std::string("Wine ") + fn();
  return "Windows";
}

std::optional<std::string> get_env(std::string_view name) { return os::Win32System().env(name); }

void set_env(std::string_view name, std::optional<std::string_view> value) {
  const std::wstring wname = os::win32::wide(name);
  if (value) {
    SetEnvironmentVariableW(wname.c_str(), os::win32::wide(*value).c_str());
  } else {
    SetEnvironmentVariableW(wname.c_str(), nullptr);
  }
}

void set_env_invalid_unicode(std::string_view name) {
  const wchar_t value[] = {L'C', L':', L'\\', 0xD800, L'x', 0};  // an unpaired surrogate
  SetEnvironmentVariableW(os::win32::wide(name).c_str(), value);
}

void with_stdout(StdoutState state, const std::function<void()>& fn) {
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE write_end = nullptr;
  if (state == StdoutState::Missing) {
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  } else {
    HANDLE read_end = nullptr;
    CreatePipe(&read_end, &write_end, nullptr, 0);
    CloseHandle(read_end);
    SetStdHandle(STD_OUTPUT_HANDLE, write_end);
  }
  fn();
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  if (write_end != nullptr) CloseHandle(write_end);
}

}  // namespace test

namespace test {
std::string program_path(os::System& sys, std::string_view name) {
  const std::string exe = sys.current_exe().value();
  return exe.substr(0, exe.rfind('\\') + 1) + std::string(name) + ".exe";
}
}  // namespace test

namespace test {
void share_machine_with_children(os::System&) {}  // one Wine prefix for all
}  // namespace test

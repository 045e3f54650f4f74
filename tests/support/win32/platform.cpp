#include <windows.h>
// after windows.h
#include <winioctl.h>

#include <cstring>
#include <vector>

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

std::optional<std::string> short_path(std::string_view path) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetShortPathNameW(os::win32::wide(path).c_str(), buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  std::string out = os::win32::narrow(std::wstring_view(buffer, n));
  if (out == path) return std::nullopt;  // no shorter form
  return out;
}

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

namespace {

// A mount-point reparse buffer: the header, then the substitute name "\??\<target>"
// and the print name "<target>", each followed by a NUL.
bool make_junction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  const std::wstring substitute = L"\\??\\" + target;
  const std::size_t sub_bytes = substitute.size() * sizeof(wchar_t);
  const std::size_t print_bytes = target.size() * sizeof(wchar_t);
  const std::size_t path_bytes = sub_bytes + print_bytes + 2 * sizeof(wchar_t);
  std::vector<BYTE> buffer(8 + 8 + path_bytes, 0);
  const auto put16 = [&buffer](std::size_t at, std::size_t v) {
    buffer[at] = static_cast<BYTE>(v & 0xFF);
    buffer[at + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  put16(4, 8 + path_bytes);               // data length
  put16(8, 0);                            // substitute name offset
  put16(10, sub_bytes);                   // substitute name length
  put16(12, sub_bytes + sizeof(wchar_t)); // print name offset
  put16(14, print_bytes);                 // print name length
  std::memcpy(buffer.data() + 16, substitute.c_str(), sub_bytes);
  std::memcpy(buffer.data() + 16 + sub_bytes + sizeof(wchar_t), target.c_str(), print_bytes);
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool ok = false;
  if (h != INVALID_HANDLE_VALUE) {
    DWORD returned = 0;
    ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, 0,
                         &returned, nullptr) != 0;
    CloseHandle(h);
  }
  if (!ok) RemoveDirectoryW(link.c_str());
  return ok;
}

bool is_reparse_point(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The host's own name of a path, where Wine runs; empty elsewhere.
std::string host_name(const std::wstring& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return {};
  char* name = unix_name(path.c_str());
  std::string out = name != nullptr ? name : "";
  if (name != nullptr) HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Runs a program of the host, as Wine runs host programs, and waits for it.
bool run_host(const wchar_t* program, std::wstring command) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return false;
  }
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// Wine shows a symbolic link of the host as a folder link, and makes none itself: the
// host's "ln" makes it, run as Wine runs host programs.
bool make_host_link(const std::wstring& link, const std::wstring& target) {
  const std::string from = host_name(target), to = host_name(link);
  if (from.empty() || to.empty()) return false;
  if (!run_host(L"Z:\\bin\\ln", L"ln -s \"" + os::win32::wide(from) + L"\" \"" + os::win32::wide(to) + L"\"")) {
    return false;
  }
  // The handle of a host program can be signalled before the program has run.
  for (int i = 0; i < 200 && !is_reparse_point(link); ++i) Sleep(10);
  return is_reparse_point(link);
}

}  // namespace

bool make_dir_link(os::System&, std::string_view link, std::string_view target) {
  const std::wstring wlink = os::win32::wide(link);
  std::wstring wtarget(32768, L'\0');
  const DWORD n = GetFullPathNameW(os::win32::wide(target).c_str(), 32768, wtarget.data(), nullptr);
  if (n == 0 || n >= 32768) return false;
  wtarget.resize(n);
  // Some systems report success without making anything: each result is checked.
  if (make_junction(wlink, wtarget)) {
    if (is_reparse_point(wlink)) return true;
    RemoveDirectoryW(wlink.c_str());
  }
  constexpr DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (CreateSymbolicLinkW(wlink.c_str(), wtarget.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kAllowUnprivileged) &&
      is_reparse_point(wlink)) {
    return true;
  }
  return make_host_link(wlink, wtarget);
}
bool remove_dir_link(std::string_view link) {
  const std::wstring w = os::win32::wide(link);
  if (!is_reparse_point(w)) return false;
  if (RemoveDirectoryW(w.c_str())) return true;
  // Wine removes a host link to a folder that holds something only through the host.
  const std::string host = host_name(w);
  if (host.empty() || !run_host(L"Z:\\bin\\rm", L"rm \"" + os::win32::wide(host) + L"\"")) return false;
  for (int i = 0; i < 200 && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
  return GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES;
}

namespace {
class Win32HeldFile : public HeldFile {
 public:
  explicit Win32HeldFile(HANDLE h) : handle_(h) {}
  ~Win32HeldFile() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};
}  // namespace

std::unique_ptr<HeldFile> hold_file(std::string_view path) {
  const HANDLE h = CreateFileW(os::win32::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32HeldFile>(h);
}

namespace {
class Win32SmallDrive : public SmallDrive {
 public:
  explicit Win32SmallDrive(os::System& sys) : sys_(sys) {}
  ~Win32SmallDrive() override { (void)sys_.remove_tree(folder()); }
  std::string folder() const override { return "R:\\small-drive"; }

 private:
  os::System& sys_;
};
}  // namespace

std::unique_ptr<SmallDrive> small_drive(os::System& sys, std::string_view) {
  if (!sys.stat("R:\\")) return nullptr;
  auto drive = std::make_unique<Win32SmallDrive>(sys);
  (void)sys.remove_tree(drive->folder());
  if (!sys.create_dir(drive->folder())) return nullptr;
  return drive;
}

}  // namespace test

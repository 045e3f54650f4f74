#include <windows.h>
// after windows.h
#include <winioctl.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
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
  // wine_get_version is exported by ntdll only under Wine, so a null pointer means real Windows.
  const auto fn = reinterpret_cast<WineVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
  if (fn != nullptr) return std::string("Wine ") + fn();
  return "Windows";
}

std::optional<std::string> get_env(std::string_view name) { return os::Win32System().env(name); }

std::optional<std::string> short_path(std::string_view path) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetShortPathNameW(os::win32::wide(path).c_str(), buffer, MAX_PATH);
  // On success n is the length without the terminating NUL. When the buffer is too small, n is the
  // size needed instead, so n >= MAX_PATH means the result did not fit. Zero means the call
  // failed, for example on a path that does not exist.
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
  // Set through the wide API directly so that the lone surrogate reaches the environment
  // unchanged.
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
    // The reading end is closed at once, so any write to standard output during fn meets a pipe
    // with no reader.
    CreatePipe(&read_end, &write_end, nullptr, 0);
    CloseHandle(read_end);
    SetStdHandle(STD_OUTPUT_HANDLE, write_end);
  }
  fn();
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  // The write end is closed only after the standard handle points back to saved, so standard
  // output never names a closed handle.
  if (write_end != nullptr) CloseHandle(write_end);
}

}  // namespace test

namespace test {
std::string program_path(os::System& sys, std::string_view name) {
  const std::string exe = sys.current_exe().value();
  // When the path holds no backslash, rfind gives npos and npos + 1 wraps to 0, so only the name
  // is returned. "C:\t\suite.exe" with name "helper" gives "C:\t\helper.exe".
  return exe.substr(0, exe.rfind('\\') + 1) + std::string(name) + ".exe";
}
}  // namespace test

namespace test {
void share_machine_with_children(os::System&) {}  // one Wine prefix for all

namespace {

// A mount-point reparse buffer: the header, then the substitute name "\??\<target>"
// and the print name "<target>", each followed by a NUL.
bool make_junction(const std::wstring& link, const std::wstring& target) {
  // A junction is an existing empty folder turned into a reparse point, so the folder is made
  // first and removed again on failure.
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  const std::wstring substitute = L"\\??\\" + target;
  const std::size_t sub_bytes = substitute.size() * sizeof(wchar_t);
  const std::size_t print_bytes = target.size() * sizeof(wchar_t);
  const std::size_t path_bytes = sub_bytes + print_bytes + 2 * sizeof(wchar_t);
  std::vector<BYTE> buffer(8 + 8 + path_bytes, 0);
  // Writes v as two little-endian bytes.
  const auto put16 = [&buffer](std::size_t at, std::size_t v) {
    buffer[at] = static_cast<BYTE>(v & 0xFF);
    buffer[at + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  // The data length counts everything after the 8-byte header: 8 bytes of offsets plus the names,
  // which is 36 in the example above.
  put16(4, 8 + path_bytes);               // data length
  put16(8, 0);                            // substitute name offset
  put16(10, sub_bytes);                   // substitute name length
  // Offsets are relative to the start of the names at byte 16. The print name starts after the
  // substitute name and its NUL.
  put16(12, sub_bytes + sizeof(wchar_t)); // print name offset
  put16(14, print_bytes);                 // print name length
  std::memcpy(buffer.data() + 16, substitute.c_str(), sub_bytes);
  std::memcpy(buffer.data() + 16 + sub_bytes + sizeof(wchar_t), target.c_str(), print_bytes);
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened. FILE_FLAG_OPEN_REPARSE_POINT opens the
  // folder itself rather than what it may point to.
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

// The host's name of a path, as Wine maps it; empty when there is none.
std::string host_name(const std::wstring& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  // wine_get_unix_file_name exists only under Wine, and its result lives on the process heap,
  // hence HeapFree below.
  const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return "";
  char* name = unix_name(path.c_str());
  std::string out = name != nullptr ? name : "";
  if (name != nullptr) HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Runs a host program (as Wine runs them) with arguments quoted for a shell-less start;
// false when it cannot be started.
bool run_host(const std::wstring& program, const std::vector<std::string>& args) {
  std::wstring command = program;
  // Each argument goes in double quotes so that a host path with spaces stays one argument.
  for (const auto& arg : args) command += L" \"" + os::win32::wide(arg) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Programs are taken from Z:\bin, the host's /bin as from_host_path maps host paths onto Z:.
  const std::wstring path = L"Z:\\bin\\" + program;
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi)) {
    return false;
  }
  // Wine starts a program of the host without a process handle, and what it gives as the
  // thread handle is no handle of ours: closing it could close another one (a cached
  // registry key, say). Callers wait for what the program does.
  if (pi.hProcess == nullptr) return true;
  // Waits at most 10 seconds and returns true even on a timeout, so callers poll for the effect.
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// Runs the host's "ln -s target link".
bool run_host_ln(const std::wstring& link, const std::wstring& target) {
  // Either path lacking a host name, as outside Wine, means no host link can be made.
  const std::string from = host_name(target), to = host_name(link);
  if (from.empty() || to.empty()) return false;
  return run_host(L"ln", {"-s", from, to});
}

// Wine shows a symbolic link of the host as a folder link, and makes none itself: the
// host's "ln" makes it.
bool make_host_link(const std::wstring& link, const std::wstring& target) {
  if (!run_host_ln(link, target)) return false;
  // The handle of a host program can be signalled before the program has run.
  for (int i = 0; i < 200 && !is_reparse_point(link); ++i) Sleep(10);
  return is_reparse_point(link);
}

}  // namespace

bool make_dir_link(os::System&, std::string_view link, std::string_view target) {
  const std::wstring wlink = os::win32::wide(link);
  // 32768 wide characters is the longest path Windows accepts. As with GetShortPathNameW, n >= the
  // buffer size means the result did not fit.
  std::wstring wtarget(32768, L'\0');
  const DWORD n = GetFullPathNameW(os::win32::wide(target).c_str(), 32768, wtarget.data(), nullptr);
  if (n == 0 || n >= 32768) return false;
  wtarget.resize(n);
  // Some systems report success without making anything: each result is checked.
  if (make_junction(wlink, wtarget)) {
    if (is_reparse_point(wlink)) return true;
    RemoveDirectoryW(wlink.c_str());
  }
  // The second attempt is a folder symbolic link. Unprivileged creation applies only where the
  // system allows it, and otherwise the host's ln is the last resort.
  constexpr DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (CreateSymbolicLinkW(wlink.c_str(), wtarget.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kAllowUnprivileged) &&
      is_reparse_point(wlink)) {
    return true;
  }
  return make_host_link(wlink, wtarget);
}
bool remove_dir_link(std::string_view link) {
  const std::wstring w = os::win32::wide(link);
  // Only a reparse point is removed, so a plain folder given by mistake is left in place.
  if (!is_reparse_point(w)) return false;
  if (RemoveDirectoryW(w.c_str())) return true;
  // Wine removes a host link to a folder that holds something only through the host.
  const std::string host = host_name(w);
  if (host.empty() || !run_host(L"rm", {host})) return false;
  // Waits up to about two seconds for the host's rm to take effect.
  for (int i = 0; i < 200 && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
  return GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES;
}

namespace {
// Owns the handle, and closing it in the destructor ends the hold.
class Win32HeldFile : public HeldFile {
 public:
  explicit Win32HeldFile(HANDLE h) : handle_(h) {}
  ~Win32HeldFile() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};
}  // namespace

std::unique_ptr<HeldFile> hold_file(std::string_view path) {
  // Sharing only FILE_SHARE_READ keeps others from writing, deleting or renaming the file while
  // the handle is open.
  const HANDLE h = CreateFileW(os::win32::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32HeldFile>(h);
}

namespace {
class Win32SmallDrive : public SmallDrive {
 public:
  explicit Win32SmallDrive(os::System& sys) : sys_(sys) {}
  // Removes only the folder it made. The drive R: itself stays.
  ~Win32SmallDrive() override { (void)sys_.remove_tree(folder()); }
  std::string folder() const override { return "R:\\small-drive"; }

 private:
  os::System& sys_;
};
}  // namespace

std::unique_ptr<SmallDrive> small_drive(os::System& sys, std::string_view) {
  // No R: drive means no small drive. The scratch argument is not needed on this platform.
  if (!sys.stat("R:\\")) return nullptr;
  auto drive = std::make_unique<Win32SmallDrive>(sys);
  (void)sys.remove_tree(drive->folder());
  if (!sys.create_dir(drive->folder())) return nullptr;
  return drive;
}

}  // namespace test

namespace test {

bool make_file_link(os::System&, std::string_view link, std::string_view target) {
  const std::wstring wlink = os::win32::wide(link);
  const std::wstring wtarget = os::win32::wide(target);
  constexpr DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (CreateSymbolicLinkW(wlink.c_str(), wtarget.c_str(), kAllowUnprivileged) && is_reparse_point(wlink)) return true;
  // Clears whatever a failed or unverified attempt left behind so that ln finds the name free.
  DeleteFileW(wlink.c_str());
  if (!run_host_ln(wlink, wtarget)) return false;
  // The link shows once ln has run; Wine may show it as the file it names.
  for (int i = 0; i < 500 && GetFileAttributesW(wlink.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
  return GetFileAttributesW(wlink.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool remove_file_link(os::System&, std::string_view link) {
  const std::wstring wlink = os::win32::wide(link);
  const std::string host = host_name(wlink);
  // Wine deletes what a host link names, not the link: the host removes it.
  if (!host.empty()) {
    if (!run_host(L"rm", {"-f", host})) return false;
    for (int i = 0; i < 500 && GetFileAttributesW(wlink.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    return GetFileAttributesW(wlink.c_str()) == INVALID_FILE_ATTRIBUTES;
  }
  return DeleteFileW(wlink.c_str()) != 0;
}

bool make_hard_link(os::System&, std::string_view link, std::string_view target) {
  // The new name comes first and the existing file second.
  return CreateHardLinkW(os::win32::wide(link).c_str(), os::win32::wide(target).c_str(), nullptr) != 0;
}

bool rename_path(os::System&, std::string_view from, std::string_view to) {
  return MoveFileW(os::win32::wide(from).c_str(), os::win32::wide(to).c_str()) != 0;
}

bool runs_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  // An unopenable token or a failed query both count as not elevated.
  const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

namespace {
std::string sid_text(PSID sid) {
  if (sid == nullptr) return "-";
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = os::win32::narrow(text);
  LocalFree(text);
  return out;
}

std::string own_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "?";
  DWORD size = 0;
  // The first call, with no buffer, only reports the size needed. A size of zero below means even
  // that failed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  std::string out = "?";
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    // The SID points into buffer, so it is converted while buffer still exists.
    out = sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  }
  CloseHandle(token);
  return out;
}
}  // namespace

FolderAccess folder_access(os::System&, std::string_view path) {
  FolderAccess out;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // owner and dacl point into sd, which is freed once at the end. They are read only after
  // success.
  const DWORD error = GetNamedSecurityInfoW(os::win32::wide(path).c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                            &dacl, nullptr, &sd);
  if (error != ERROR_SUCCESS) {
    out.error = "GetNamedSecurityInfoW: " + std::to_string(error);
    return out;
  }
  out.read = true;
  out.owner = sid_text(owner);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // is_protected stays false when the control bits cannot be read.
  if (GetSecurityDescriptorControl(sd, &control, &revision)) out.is_protected = (control & SE_DACL_PROTECTED) != 0;
  if (dacl != nullptr) {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      // An entry that cannot be read is skipped, so entries may be fewer than AceCount.
      if (!GetAce(dacl, i, &ace)) continue;
      const auto* header = static_cast<ACE_HEADER*>(ace);
      char text[64];
      std::snprintf(text, sizeof text, " type %u flags 0x%02x", header->AceType, header->AceFlags);
      std::string entry;
      // Only access-allowed entries get a SID and a mask, as in "S-1-5-18 0x001f01ff type 0 flags
      // 0x03". Other types yield only " type <t> flags <f>".
      if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%08lx", static_cast<unsigned long>(allowed->Mask));
        // SidStart is the first DWORD of the SID stored inside the entry, so its address is the
        // SID.
        entry = sid_text(const_cast<DWORD*>(&allowed->SidStart)) + " " + mask;
      }
      out.entries.push_back(entry + text);
    }
  } else {
    // A null DACL grants every user full access.
    out.entries.push_back("no DACL: everyone");
  }
  LocalFree(sd);
  return out;
}

std::vector<std::string> private_folder_entries() {
  // Full access (FILE_ALL_ACCESS), inherited by files and folders made below.
  std::vector<std::string> out = {"S-1-5-32-544 0x001f01ff type 0 flags 0x03", "S-1-5-18 0x001f01ff type 0 flags 0x03"};
  // A process that is not elevated also expects its own user as a third full-access entry.
  if (!runs_elevated()) out.push_back(own_user_sid() + " 0x001f01ff type 0 flags 0x03");
  return out;
}

std::vector<std::string> install_folder_entries() {
  std::vector<std::string> out = {"S-1-5-32-544 0x001f01ff type 0 flags 0x03", "S-1-5-18 0x001f01ff type 0 flags 0x03"};
  if (!runs_elevated()) out.push_back(own_user_sid() + " 0x001f01ff type 0 flags 0x03");
  // S-1-5-32-545 is the built-in Users group, and 0x001200a9 is generic read plus generic execute.
  out.push_back("S-1-5-32-545 0x001200a9 type 0 flags 0x03");
  return out;
}

bool open_to_everyone(os::System&, std::string_view path) {
  EXPLICIT_ACCESS_W everyone{};
  wchar_t world[] = L"S-1-1-0";
  PSID sid = nullptr;
  // Converts the Everyone SID (S-1-1-0). The result must be freed with LocalFree, done below.
  if (!ConvertStringSidToSidW(world, &sid)) return false;
  everyone.grfAccessPermissions = FILE_ALL_ACCESS;
  everyone.grfAccessMode = GRANT_ACCESS;
  everyone.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  everyone.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  everyone.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  PACL dacl = nullptr;
  // With no old ACL, SetEntriesInAclW builds a DACL that holds only the Everyone entry, and that
  // DACL is then applied to the folder.
  const bool ok = SetEntriesInAclW(1, &everyone, nullptr, &dacl) == ERROR_SUCCESS &&
                  SetNamedSecurityInfoW(os::win32::wide(path).data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
  LocalFree(dacl);
  LocalFree(sid);
  return ok;
}

}  // namespace test

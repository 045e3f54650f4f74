// Environment, places, streams and time.
#include <windows.h>
// after windows.h
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <thread>

#include "os/text.hpp"
#include "os/win32/util.hpp"
#include "os/win32/win32_system.hpp"

namespace os {
namespace win32 {

// wchar_t is 16 bits on Windows, so the UTF-16 units copy across one for one.
std::wstring wide(std::string_view text) {
  const std::u16string u = utf8_to_utf16(text);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

namespace {
// Strips trailing spaces, tabs and line breaks, such as the line break that system message text
// ends with.
std::string trim_right(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

// With ALLOCATE_BUFFER the call stores a pointer to its own allocation through buffer, which is
// why &buffer is cast and LocalFree releases it. An unknown code yields an empty string.
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer != nullptr) text = trim_right(narrow(std::wstring_view(buffer, n)));
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}
}  // namespace

// With message M and code 5 the text is "M (os error 5)". With no message it is just "(os error
// 5)".
Error os_error(DWORD code) {
  std::string message = system_message(code);
  std::string text = message.empty() ? "" : message + " ";
  text += "(os error " + std::to_string(code) + ")";
  return Error{std::move(text), code};
}

// Prefers the description in the thread's COM error object, then the system message for the
// HRESULT. For example, 0x80070005 with description D becomes "D (0x80070005)". "0x%08X" needs at
// most 10 characters plus NUL, so 16 bytes suffice.
Error com_error(HRESULT hr) {
  std::string description;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    BSTR desc = nullptr;
    if (SUCCEEDED(info->GetDescription(&desc)) && desc != nullptr) {
      description = trim_right(narrow(std::wstring_view(desc, SysStringLen(desc))));
      SysFreeString(desc);
    }
    info->Release();
  }
  if (description.empty()) description = system_message(static_cast<DWORD>(hr));
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  std::string text = description.empty() ? std::string(code) : description + " (" + code + ")";
  return Error{std::move(text), static_cast<std::uint32_t>(hr)};
}

}  // namespace win32

using namespace win32;

Win32System::Win32System() = default;

std::unique_ptr<System> make_system() { return std::make_unique<Win32System>(); }

std::optional<std::string> Win32System::env(std::string_view name) {
  const std::wstring wname = wide(name);
  // A zero result is ambiguous, so the error slot is cleared first and only ERROR_ENVVAR_NOT_FOUND
  // counts as absent.
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0) {
    // An empty value still exists: the call then succeeds with 0 and no error.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value;
  // With a buffer too small, the call answers the needed size including the NUL, so n >= size
  // means the value grew since the size query and the loop retries with n. A fitting value answers
  // its length without the NUL.
  for (;;) {
    value.resize(size);
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), size);
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < size) {
      value.resize(n);
      break;
    }
    size = n;  // grew in between
  }
  // A value holding unpaired surrogates is reported as absent rather than converted with U+FFFD.
  if (!is_valid_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()))) {
    return std::nullopt;
  }
  return narrow(value);
}

std::vector<std::string> Win32System::arguments() {
  std::vector<std::string> out;
  int argc = 0;
  // The process command line is split by the system's quoting rules. The array is one LocalFree
  // allocation, and a failed split gives no arguments.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return out;
  for (int i = 0; i < argc; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

Result<std::string> Win32System::temp_dir() {
  using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  // The lookup runs once per process. Where GetTempPath2W is not exported, GetTempPathW answers
  // instead.
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = get_temp_path2 != nullptr ? get_temp_path2(MAX_PATH + 1, buffer)
                                            : GetTempPathW(MAX_PATH + 1, buffer);
  // A result above the buffer size given is the length the path would need, so it counts as
  // failure.
  if (n == 0 || n > MAX_PATH + 1) return fail_last();
  return narrow(std::wstring_view(buffer, n));
}

Result<std::string> Win32System::current_exe() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A truncated name fills the whole buffer and answers its size. The buffer then doubles, 260,
    // 520, ... 33280, 66560, and a truncation at 66560 fails with ERROR_INSUFFICIENT_BUFFER.
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail_last();
    if (n < buffer.size()) {
      buffer.resize(n);
      return narrow(buffer);
    }
    if (buffer.size() >= 65536) return fail_code(ERROR_INSUFFICIENT_BUFFER);
    buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
  }
}

namespace {
// The shell allocates the path with the COM allocator, so CoTaskMemFree releases it on failure as
// well.
Result<std::string> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
  if (FAILED(hr)) {
    if (path != nullptr) CoTaskMemFree(path);
    return std::unexpected(com_error(hr));
  }
  std::string text = narrow(path);
  CoTaskMemFree(path);
  return text;
}
}  // namespace

Result<std::string> Win32System::roaming_app_data() { return known_folder(FOLDERID_RoamingAppData); }

Result<std::string> Win32System::user_folder(UserFolder which) {
  switch (which) {
    case UserFolder::Profile: return known_folder(FOLDERID_Profile);
    case UserFolder::Desktop: return known_folder(FOLDERID_Desktop);
    case UserFolder::Documents: return known_folder(FOLDERID_Documents);
    case UserFolder::Downloads: return known_folder(FOLDERID_Downloads);
  }
  // Reached only for a value outside the four listed cases.
  return std::unexpected(os_error(ERROR_INVALID_PARAMETER));
}

namespace {
// GetSystemDirectoryW and GetSystemWindowsDirectoryW: both answer the needed size,
// NUL included, when the buffer is too small.
template <class Query>
Result<std::string> system_folder(Query query) {
  // On success n is the length without the NUL. Otherwise it is the size needed, and the buffer
  // grows to it before the next query.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const UINT n = query(buffer.data(), static_cast<UINT>(buffer.size()));
    if (n == 0) return fail_last();
    if (n < buffer.size()) {
      buffer.resize(n);
      return narrow(buffer);
    }
    buffer.resize(n);
  }
}
}  // namespace

Result<std::string> Win32System::system_dir() { return system_folder(GetSystemDirectoryW); }

// The shared Windows folder: GetWindowsDirectoryW may answer a per-user folder under
// Terminal Services, which that user can write to.
Result<std::string> Win32System::windows_dir() { return system_folder(GetSystemWindowsDirectoryW); }
std::vector<std::string> Win32System::known_folders() {
  // Asked once per process: the folders a user or the system keeps things in.
  // Virtual folders have no path and are left out by the query itself.
  static const std::vector<std::string> folders = [] {
  static const KNOWNFOLDERID* const kFolders[] = {
      &FOLDERID_Profile, &FOLDERID_Desktop, &FOLDERID_Documents, &FOLDERID_Downloads, &FOLDERID_Music,
      &FOLDERID_Pictures, &FOLDERID_Videos, &FOLDERID_Favorites, &FOLDERID_Links, &FOLDERID_SavedGames,
      &FOLDERID_Contacts, &FOLDERID_SavedSearches, &FOLDERID_Objects3D, &FOLDERID_Screenshots,
      &FOLDERID_CameraRoll, &FOLDERID_SavedPictures, &FOLDERID_Playlists, &FOLDERID_OneDrive,
      &FOLDERID_RoamingAppData, &FOLDERID_LocalAppData, &FOLDERID_LocalAppDataLow, &FOLDERID_UserProgramFiles,
      &FOLDERID_UserProgramFilesCommon, &FOLDERID_StartMenu, &FOLDERID_Programs, &FOLDERID_Startup,
      &FOLDERID_SendTo, &FOLDERID_Recent, &FOLDERID_Templates, &FOLDERID_Cookies, &FOLDERID_History,
      &FOLDERID_InternetCache, &FOLDERID_NetHood, &FOLDERID_PrintHood, &FOLDERID_CDBurning,
      &FOLDERID_QuickLaunch, &FOLDERID_AdminTools, &FOLDERID_AccountPictures, &FOLDERID_Libraries,
      &FOLDERID_ProgramData, &FOLDERID_Public, &FOLDERID_PublicDesktop, &FOLDERID_PublicDocuments,
      &FOLDERID_PublicDownloads, &FOLDERID_PublicMusic, &FOLDERID_PublicPictures, &FOLDERID_PublicVideos,
      &FOLDERID_PublicLibraries, &FOLDERID_PublicUserTiles, &FOLDERID_CommonStartMenu, &FOLDERID_CommonPrograms,
      &FOLDERID_CommonStartup, &FOLDERID_CommonTemplates, &FOLDERID_CommonAdminTools, &FOLDERID_ProgramFiles,
      &FOLDERID_ProgramFilesX64, &FOLDERID_ProgramFilesX86, &FOLDERID_ProgramFilesCommon,
      &FOLDERID_ProgramFilesCommonX64, &FOLDERID_ProgramFilesCommonX86, &FOLDERID_Windows, &FOLDERID_System,
      &FOLDERID_SystemX86, &FOLDERID_Fonts, &FOLDERID_ResourceDir, &FOLDERID_UserProfiles,
      &FOLDERID_DeviceMetadataStore,
  };
    std::vector<std::string> out;
    for (const KNOWNFOLDERID* id : kFolders) {
      if (auto path = known_folder(*id)) out.push_back(std::move(*path));
    }
    return out;
  }();
  return folders;
}

std::uint32_t Win32System::current_process_id() { return GetCurrentProcessId(); }

void Win32System::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

namespace {
// WriteFile may write only part of the text, so the rest is written again. An error or a zero-byte
// write ends the loop silently.
void write_handle(DWORD which, std::string_view text) {
  const HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;  // no stream handed over
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}
}  // namespace

void Win32System::write_stdout(std::string_view text) { write_handle(STD_OUTPUT_HANDLE, text); }
void Win32System::write_stderr(std::string_view text) { write_handle(STD_ERROR_HANDLE, text); }

}  // namespace os

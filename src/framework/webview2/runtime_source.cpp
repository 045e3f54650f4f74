#include "framework/webview2/runtime_source.hpp"

#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "framework/webview2/com.hpp"
#include "os/system.hpp"

// The loader library, linked into the program as read-only data.
extern "C" const unsigned char trellis_webview2_loader_start[];
extern "C" const unsigned char trellis_webview2_loader_end[];

namespace trellis::webview2 {

namespace {

std::atomic<EnvironmentFunction> g_test_function{nullptr};

// The runtime's registration for the whole machine (its updater's client key).
constexpr const wchar_t* kMachineRuntimeKey =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kRuntimeFolderBelowProgramFiles = L"\\Microsoft\\EdgeWebView\\Application";

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(Handle&& other) noexcept : h(std::exchange(other.h, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(h, other.h);
    return *this;
  }
  ~Handle() { close(); }
  void close() {
    if (ok()) CloseHandle(std::exchange(h, INVALID_HANDLE_VALUE));
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

std::string last_error_text(std::string what) { return what + ": " + com_failure(HRESULT_FROM_WIN32(GetLastError())); }

void clear_webview2_variables() {
  std::vector<std::wstring> names;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
      std::wstring_view text(entry);
      const auto eq = text.find(L'=', 1);  // "=C:" style entries start with '='
      if (eq == std::wstring_view::npos) continue;
      const std::wstring_view name = text.substr(0, eq);
      constexpr std::wstring_view prefix = L"WEBVIEW2_";
      if (name.size() >= prefix.size() &&
          CompareStringOrdinal(name.data(), static_cast<int>(prefix.size()), prefix.data(),
                               static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL)
        names.emplace_back(name);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& name : names) SetEnvironmentVariableW(name.c_str(), nullptr);
}

std::wstring known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path) out = path;
  CoTaskMemFree(path);
  return out;
}

// Whom the system counts as able to change what administrators install.
bool is_trusted_writer(PSID sid) {
  if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid)) return true;
  // TrustedInstaller, the service that installs system components: S-1-5-80-956008885-...
  PSID installer = nullptr;
  bool same = false;
  if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
    same = EqualSid(sid, installer);
    LocalFree(installer);
  }
  return same;
}

// True when only administrators, the system and the installer service can change the
// folder or what it holds, judged on the folder's own handle (a link is refused).
bool only_administrators_write(const std::wstring& folder) {
  Handle h(CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.ok()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.h, &info)) return false;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(h.h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool safe = owner && dacl && is_trusted_writer(owner);
  constexpr ACCESS_MASK kChanges = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                   FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; safe && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      safe = false;
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;  // denials only take away
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if (!(allowed->Mask & kChanges)) continue;
    auto* sid = const_cast<DWORD*>(&allowed->SidStart);
    // An inherit-only grant to the creator applies to what a trusted writer creates.
    if ((header->AceFlags & INHERIT_ONLY_ACE) && IsWellKnownSid(sid, WinCreatorOwnerSid)) continue;
    if (!is_trusted_writer(sid)) safe = false;
  }
  LocalFree(descriptor);
  return safe;
}

struct MachineRuntime {
  std::wstring folder;
};

struct NoRuntime {
  std::string why;
  std::wstring looked_in;  // where a runtime for the whole machine would be; empty: not to be asked
};

// The runtime installed for the whole machine: its registered version's folder below
// Program Files (x86), when that folder and every folder above it up to Program Files
// (x86) are the administrators' alone.
std::expected<MachineRuntime, NoRuntime> find_machine_runtime() {
  const std::wstring program_files = known_folder(FOLDERID_ProgramFilesX86);
  if (program_files.empty()) return std::unexpected(NoRuntime{"the Program Files (x86) folder is not known", L""});
  const std::wstring base = program_files + kRuntimeFolderBelowProgramFiles;
  wchar_t version[64] = {};
  DWORD size = sizeof version;
  const LSTATUS got = RegGetValueW(HKEY_LOCAL_MACHINE, kMachineRuntimeKey, L"pv", RRF_RT_REG_SZ, nullptr, version, &size);
  std::wstring_view pv(version);
  const bool plain = !pv.empty() && pv.find_first_not_of(L"0123456789.") == std::wstring_view::npos &&
                     pv.find(L"..") == std::wstring_view::npos && pv.front() != L'.';
  if (got != ERROR_SUCCESS || !plain || pv == L"0.0.0.0")
    return std::unexpected(NoRuntime{"no WebView2 runtime is installed for the whole machine", base});
  const std::wstring folder = base + L"\\" + std::wstring(pv);
  if (GetFileAttributesW((folder + L"\\msedgewebview2.exe").c_str()) == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(NoRuntime{"the WebView2 runtime registered for the whole machine is missing", folder});
  for (std::wstring at = folder; at.size() >= program_files.size(); at.resize(at.rfind(L'\\'))) {
    if (!only_administrators_write(at))
      return std::unexpected(NoRuntime{"the WebView2 runtime's folder " + narrow(at) +
                                           " can be changed by others than the administrators; it is not used",
                                       L""});
    if (at.size() == program_files.size()) break;
  }
  return MachineRuntime{folder};
}

// A new folder in the temporary folder for this process alone (created exclusively,
// open to the administrators and the system only, held while the run uses it).
std::expected<std::pair<std::string, std::unique_ptr<os::Held>>, std::string> make_run_folder(os::System& sys) {
  auto temp = sys.temp_dir();
  if (!temp) return std::unexpected("the temporary folder is not known: " + temp.error().text);
  std::string why = "no run folder could be made";
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "trellis-webview2-%016llx", static_cast<unsigned long long>(sys.random_bits()));
    std::string folder = *temp + name;
    auto held = sys.create_private_dir(folder);
    if (held) return std::pair{std::move(folder), std::move(*held)};
    why = "the run folder " + folder + " cannot be made: " + held.error().text;
    if (held.error().code != ERROR_ALREADY_EXISTS) break;
  }
  return std::unexpected(why);
}

class RunSession : public Session {
 public:
  RunSession(std::unique_ptr<os::System> sys, std::string folder, std::unique_ptr<os::Held> held)
      : sys_(std::move(sys)), folder_(std::move(folder)), held_(std::move(held)) {
    data_ = widen(folder_) + L"\\data";
  }
  ~RunSession() override {
    if (loader_) FreeLibrary(loader_);
    loader_file_.close();
    held_.reset();
    (void)sys_->remove_tree(folder_);  // links removed as links, never entered
  }
  EnvironmentFunction create() const override { return create_; }
  const std::wstring& browser_folder() const override { return browser_; }
  const std::wstring& data_folder() const override { return data_; }

  std::expected<void, std::string> make_data_folder() {
    if (!CreateDirectoryW(data_.c_str(), nullptr)) return std::unexpected(last_error_text("the data folder cannot be made"));
    return {};
  }

  // Writes the loader into the run's folder as a new file, holds it unshared for
  // writing and deleting, and loads it by its full path, its own imports from the
  // system directory only.
  std::expected<void, std::string> load_loader() {
    const std::wstring path = widen(folder_) + L"\\WebView2Loader.dll";
    {
      Handle out(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!out.ok()) return std::unexpected(last_error_text("the WebView2 loader cannot be written"));
      const auto size = static_cast<DWORD>(trellis_webview2_loader_end - trellis_webview2_loader_start);
      DWORD written = 0;
      if (!WriteFile(out.h, trellis_webview2_loader_start, size, &written, nullptr) || written != size)
        return std::unexpected(last_error_text("the WebView2 loader cannot be written"));
    }
    loader_file_ = Handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!loader_file_.ok()) return std::unexpected(last_error_text("the WebView2 loader cannot be held"));
    loader_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!loader_) return std::unexpected(last_error_text("the WebView2 loader cannot be loaded"));
    create_ = reinterpret_cast<EnvironmentFunction>(
        reinterpret_cast<void*>(GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create_) return std::unexpected(std::string("the WebView2 loader lacks CreateCoreWebView2EnvironmentWithOptions"));
    return {};
  }

  // The loader's GetAvailableCoreWebView2BrowserVersionString.
  HRESULT available_version(PCWSTR folder, LPWSTR* version) const {
    using Fn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    const auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(loader_, "GetAvailableCoreWebView2BrowserVersionString")));
    return fn ? fn(folder, version) : E_NOTIMPL;
  }

  void use(EnvironmentFunction create, std::wstring browser_folder) {
    create_ = create;
    browser_ = std::move(browser_folder);
  }

 private:
  std::unique_ptr<os::System> sys_;
  std::string folder_;
  std::wstring data_, browser_;
  std::unique_ptr<os::Held> held_;
  Handle loader_file_;
  HMODULE loader_ = nullptr;
  EnvironmentFunction create_ = nullptr;
};

}  // namespace

void use_environment_function(EnvironmentFunction create) { g_test_function.store(create); }

std::expected<std::unique_ptr<Session>, std::string> open_session() {
  clear_webview2_variables();
  auto sys = os::make_system();
  auto folder = make_run_folder(*sys);
  if (!folder) return std::unexpected(folder.error());
  auto session = std::make_unique<RunSession>(std::move(sys), std::move(folder->first), std::move(folder->second));
  if (auto made = session->make_data_folder(); !made) return std::unexpected(made.error());
  if (const EnvironmentFunction test_function = g_test_function.load()) {
    session->use(test_function, L"");
    return session;
  }
  // The loader first, so that a machine without a runtime still checks that the
  // program's own loader loads; the session's end removes what it wrote.
  if (auto loaded = session->load_loader(); !loaded) return std::unexpected(loaded.error());
  auto runtime = find_machine_runtime();
  if (!runtime) {
    // The loader's own verdict on the place where that runtime would be.
    std::string why = runtime.error().why;
    if (!runtime.error().looked_in.empty()) {
      const std::wstring& place = runtime.error().looked_in;
      LPWSTR version = nullptr;
      HRESULT hr = session->available_version(place.c_str(), &version);
      CoTaskMemFree(version);
      if (SUCCEEDED(hr)) hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      why += ": " + narrow(place) + ": " + com_failure(hr);
    }
    return std::unexpected(why);
  }
  session->use(session->create(), runtime->folder);
  return session;
}

}  // namespace trellis::webview2

// COM shell links: one thin method per IShellLinkW / IPersistFile call.
#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <vector>

#include "os/win32/util.hpp"
#include "os/win32/win32_system.hpp"

namespace os {
using namespace win32;

namespace {

// Wraps an HRESULT as the failed side of a Result, its text built by com_error.
std::unexpected<Error> fail_hr(HRESULT hr) { return std::unexpected(com_error(hr)); }

// Only FAILED is tested, so S_FALSE and other success codes pass.
Status check(HRESULT hr) {
  if (FAILED(hr)) return fail_hr(hr);
  return {};
}

// Takes over one IPersistFile reference and releases it when destroyed; the destructor calls
// Release unchecked, so the pointer must not be null.
class Win32PersistFile : public PersistFile {
 public:
  explicit Win32PersistFile(IPersistFile* file) : file_(file) {}
  ~Win32PersistFile() override { file_->Release(); }
  Win32PersistFile(const Win32PersistFile&) = delete;
  Win32PersistFile& operator=(const Win32PersistFile&) = delete;

  Status save(std::string_view path, bool remember) override {
    return check(file_->Save(wide(path).c_str(), remember ? TRUE : FALSE));
  }

 private:
  IPersistFile* file_;
};

// Owns one IShellLinkW reference, released in the destructor; each setter forwards to the matching
// interface call and turns a failing HRESULT into an error.
class Win32ShellLink : public ShellLink {
 public:
  explicit Win32ShellLink(IShellLinkW* link) : link_(link) {}
  ~Win32ShellLink() override { link_->Release(); }
  Win32ShellLink(const Win32ShellLink&) = delete;
  Win32ShellLink& operator=(const Win32ShellLink&) = delete;

  Status set_path(std::string_view target) override { return check(link_->SetPath(wide(target).c_str())); }

  Status set_working_directory(std::string_view folder) override {
    return check(link_->SetWorkingDirectory(wide(folder).c_str()));
  }

  Status set_icon_location(std::string_view path, int index) override {
    return check(link_->SetIconLocation(wide(path).c_str(), index));
  }

  Result<std::unique_ptr<PersistFile>> query_persist_file() override {
    void* file = nullptr;
    HRESULT hr = link_->QueryInterface(IID_IPersistFile, &file);
    // A success that returns no pointer becomes E_POINTER, so the wrapper is never built around
    // null.
    if (SUCCEEDED(hr) && file == nullptr) hr = E_POINTER;
    if (FAILED(hr)) return fail_hr(hr);
    return std::make_unique<Win32PersistFile>(static_cast<IPersistFile*>(file));
  }

 private:
  IShellLinkW* link_;
};

// Releases a COM interface when the scope ends.
template <class T>
struct Releaser {
  T* p = nullptr;
  ~Releaser() {
    if (p != nullptr) p->Release();
  }
};

}  // namespace

// The HRESULT is discarded, so S_FALSE on an already initialised thread and an apartment-mode
// mismatch both go unreported.
void Win32System::com_initialize() { (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

void Win32System::com_uninitialize() { CoUninitialize(); }

// CoCreateInstance needs COM initialised on the calling thread, as com_initialize does.
Result<std::unique_ptr<ShellLink>> Win32System::create_shell_link() {
  void* link = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, &link);
  if (SUCCEEDED(hr) && link == nullptr) hr = E_POINTER;
  if (FAILED(hr)) return fail_hr(hr);
  return std::make_unique<Win32ShellLink>(static_cast<IShellLinkW*>(link));
}

namespace {

// Loads a link file read-only and copies out its target, working directory and icon; the two
// Releasers free both interfaces on every return.
Result<ShellLinkInfo> load_shell_link(std::string_view link_path) {
  Releaser<IShellLinkW> link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link.p));
  if (FAILED(hr) || link.p == nullptr) return fail_hr(FAILED(hr) ? hr : E_POINTER);
  Releaser<IPersistFile> file;
  hr = link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p));
  if (FAILED(hr) || file.p == nullptr) return fail_hr(FAILED(hr) ? hr : E_POINTER);
  hr = file.p->Load(wide(link_path).c_str(), STGM_READ);
  if (FAILED(hr)) return fail_hr(hr);

  // One 32768-character buffer serves all three strings. The first character is cleared before
  // each later call, so a call that writes nothing yields an empty string instead of the previous
  // text.
  std::vector<wchar_t> buffer(32768, L'\0');
  const int size = static_cast<int>(buffer.size());
  ShellLinkInfo info;
  // SLGP_RAWPATH returns the path as stored, with any environment variables left unexpanded.
  hr = link.p->GetPath(buffer.data(), size, nullptr, SLGP_RAWPATH);
  if (FAILED(hr)) return fail_hr(hr);
  info.target = narrow(buffer.data());
  buffer[0] = L'\0';
  hr = link.p->GetWorkingDirectory(buffer.data(), size);
  if (FAILED(hr)) return fail_hr(hr);
  info.working_directory = narrow(buffer.data());
  buffer[0] = L'\0';
  int index = 0;
  hr = link.p->GetIconLocation(buffer.data(), size, &index);
  if (FAILED(hr)) return fail_hr(hr);
  info.icon_path = narrow(buffer.data());
  info.icon_index = index;
  return info;
}

}  // namespace

// Brackets the read with its own COM initialisation, so it works on a thread without one;
// CoUninitialize runs whether the load succeeded or not.
Result<ShellLinkInfo> Win32System::read_shell_link(std::string_view link_path) {
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto info = load_shell_link(link_path);
  CoUninitialize();
  return info;
}

}  // namespace os

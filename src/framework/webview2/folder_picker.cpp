// The Windows folder picker: the system's common item dialog in pick-folders mode, shown
// on a thread of its own with no owner window, no title and no filter.
#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shobjidl.h>

#include <cwchar>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "framework/dialog.hpp"
#include "os/text.hpp"

namespace trellis::dialog {
namespace {

// Owns one reference of a COM interface.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** put() { return &p_; }
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// A string that COM allocated for the caller.
struct TaskString {
  TaskString() = default;
  TaskString(const TaskString&) = delete;
  TaskString& operator=(const TaskString&) = delete;
  ~TaskString() { CoTaskMemFree(text); }
  wchar_t* text = nullptr;
};

// COM on this thread, apartment-threaded, for as long as the object lives.
class Apartment {
 public:
  Apartment() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (ok_) CoUninitialize();
  }
  explicit operator bool() const { return ok_; }

 private:
  bool ok_;
};

std::wstring wide(std::string_view text) {
  const std::u16string w = os::utf8_to_utf16(text);
  return std::wstring(w.begin(), w.end());
}

std::string narrow(const wchar_t* text) {
  return os::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), std::wcslen(text)));
}

// The folder as a shell item; a relative path is taken from the working folder.
void set_start_folder(IFileOpenDialog& dialog, const std::string& folder) {
  const std::wstring path = wide(folder);
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return;
  full.resize(n);
  Com<IShellItem> item;
  if (FAILED(SHCreateItemFromParsingName(full.c_str(), nullptr, IID_IShellItem, item.out()))) return;
  (void)dialog.SetFolder(item.get());
}

enum class Outcome { Chosen, Cancelled, NotShown };

// Shows the dialog on this thread until it closes. Everything of the dialog and of COM
// is released before this returns.
Outcome run_dialog(const std::optional<std::string>& start, std::string& chosen) {
  Apartment apartment;
  if (!apartment) return Outcome::NotShown;
  Com<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              dialog.out()))) {
    return Outcome::NotShown;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options))) return Outcome::NotShown;
  if (FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM))) return Outcome::NotShown;
  if (start) set_start_folder(*dialog.get(), *start);
  const HRESULT shown = dialog->Show(nullptr);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return Outcome::Cancelled;
  if (FAILED(shown)) return Outcome::NotShown;
  Com<IShellItem> result;
  if (FAILED(dialog->GetResult(result.put())) || result.get() == nullptr) return Outcome::NotShown;
  TaskString path;
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path.text)) || path.text == nullptr) return Outcome::NotShown;
  chosen = narrow(path.text);
  return Outcome::Chosen;
}

class SystemFolderPicker : public FolderPicker {
 public:
  void show(std::optional<std::string> start_folder, FolderCallback done) override {
    auto body = [start = std::move(start_folder), done = std::move(done)]() mutable {
      try {
        std::string chosen;
        switch (run_dialog(start, chosen)) {
          case Outcome::Chosen: done(std::move(chosen)); break;
          case Outcome::Cancelled: done(std::nullopt); break;
          case Outcome::NotShown: break;  // released without a call
        }
      } catch (...) {
        // Released without a call.
      }
    };
    try {
      std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
      // No thread: the request, and with it the callback, is released without a call.
    }
  }
};

}  // namespace

std::shared_ptr<FolderPicker> platform_folder_picker() { return std::make_shared<SystemFolderPicker>(); }

}  // namespace trellis::dialog

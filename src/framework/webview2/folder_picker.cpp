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
#include "framework/webview2/com.hpp"

namespace trellis::dialog {
namespace {

using webview2::Com;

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

// The folder as a shell item; a relative path is taken from the working folder.
void set_start_folder(IFileOpenDialog& dialog, const std::string& folder) {
  const std::wstring path = webview2::widen(folder);
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return;
  full.resize(n);
  Com<IShellItem> item;
  if (FAILED(SHCreateItemFromParsingName(full.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(item.put())))) return;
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
                              reinterpret_cast<void**>(dialog.put())))) {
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
  LPWSTR path = nullptr;
  const HRESULT named = result->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(named) || path == nullptr) {
    CoTaskMemFree(path);
    return Outcome::NotShown;
  }
  chosen = webview2::take_co_string(path);  // unpaired surrogates become U+FFFD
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

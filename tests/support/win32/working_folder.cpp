/*
 * Switches the process's working folder through the wide-character calls, and on destruction
 * restores the saved folder, but only when the switch succeeded.
 */
#include <windows.h>

#include "os/win32/util.hpp"
#include "support/working_folder.hpp"

namespace test {

WorkingFolderGuard::WorkingFolderGuard(os::System&, std::string_view folder) {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring saved(n, L'\0');
  // With a buffer, the second call returns the length without the terminator, so it is n - 1 only
  // when the folder did not change in between.
  if (n == 0 || GetCurrentDirectoryW(n, saved.data()) + 1 != n) return;
  saved.resize(n - 1);
  saved_ = os::win32::narrow(saved);
  changed_ = SetCurrentDirectoryW(os::win32::wide(folder).c_str()) != 0;
}

WorkingFolderGuard::~WorkingFolderGuard() {
  if (changed_) SetCurrentDirectoryW(os::win32::wide(saved_).c_str());
}

}  // namespace test

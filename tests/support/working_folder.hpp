// Sets the process's working folder for a scope and restores it afterwards, so that
// relative paths can be tested against a scratch folder.
#pragma once

#include <string>
#include <string_view>

#include "os/system.hpp"

namespace test {

class WorkingFolderGuard {
 public:
  // folder is Windows path text on sys, the system that test::make_system() gave.
  WorkingFolderGuard(os::System& sys, std::string_view folder);
  ~WorkingFolderGuard();
  WorkingFolderGuard(const WorkingFolderGuard&) = delete;
  WorkingFolderGuard& operator=(const WorkingFolderGuard&) = delete;

  bool changed() const { return changed_; }

 private:
  std::string saved_;  // in the platform's own form
  bool changed_ = false;
};

}  // namespace test

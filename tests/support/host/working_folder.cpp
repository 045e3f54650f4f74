/*
 * Switches the process's working folder to the host path of a system folder for the guard's
 * lifetime, and restores the saved folder when the guard is destroyed.
 */
#include "support/working_folder.hpp"

#include <unistd.h>

#include <filesystem>

#include "os/host/host_system.hpp"

namespace test {

WorkingFolderGuard::WorkingFolderGuard(os::System& sys, std::string_view folder) {
  auto* host = dynamic_cast<os::HostSystem*>(&sys);
  std::error_code ec;
  saved_ = std::filesystem::current_path(ec).string();
  // The folder can be mapped to a host path only on a host system. On any failure changed_ stays
  // false and the destructor leaves the working folder as it is.
  changed_ = host != nullptr && !ec && ::chdir(host->to_host(folder).c_str()) == 0;
}

WorkingFolderGuard::~WorkingFolderGuard() {
  if (changed_) (void)::chdir(saved_.c_str());
}

}  // namespace test

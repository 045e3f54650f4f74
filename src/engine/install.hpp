// The install engine: one synchronous pass through the install steps.
#pragma once

#include <string>
#include <string_view>

#include "engine/operation.hpp"
#include "engine/progress.hpp"
#include "os/system.hpp"

namespace engine {

struct InstallOptions {
  std::string dir;
  bool desktopShortcut = false;
  bool autostart = false;
};

// Copies source into target, recursing into folders that are not links; the first
// failure ends the copy and what was copied stays.
os::Status copy_dir_recursive(os::System& sys, std::string_view source, std::string_view target);

// True when folder holds an installation of the product: the client, the uninstaller
// and the "binaries" folder at its root.
bool holds_earlier_installation(os::System& sys, std::string_view folder);

// Stops the processes that run from an install location, unless it is a protected place.
void stop_processes_in_location(os::System& sys, std::string_view location);

OperationResult run_install(os::System& sys, UiHandle* ui, const InstallOptions& options);

}  // namespace engine

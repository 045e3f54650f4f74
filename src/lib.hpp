// The program's entry: picks the mode from the command line and runs it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "os/system.hpp"

namespace korvalen_setup_lib {

enum class Mode : std::uint8_t { Install = 0, Uninstall = 1 };

// What the command line asks for; the first matching row of the mode table wins.
struct Dispatch {
  enum class Kind { SilentUninstall, WindowedUninstall, SilentInstall, WindowedInstall } kind;
  std::optional<std::string> install_dir;  // silent install: the argument after the switch, if any
};

// args: the whole argument list, argument 0 included. exe_path: the running program's
// full path, when the system reports it.
Dispatch choose_mode(std::span<const std::string> args, std::optional<std::string_view> exe_path);

// Runs the chosen mode and returns the process's exit code: 0, or 1 for a failed
// silent install. The windowed modes end in run_app.
int run_from_command_line(os::System& sys);

// Opens the window for the mode and runs its event loop; returns the exit code.
int run_app(os::System& sys, Mode mode);

int program_entry();

}  // namespace korvalen_setup_lib

// Everything done through other programs: the hidden-child convention, the client's
// service, and stopping the processes that run from a folder. All best-effort.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "os/system.hpp"

namespace engine {

// Runs program hidden and waits; its output, exit status and every failure are ignored.
void run_hidden(os::System& sys, std::string_view program, std::span<const std::string> args);

// Runs "<folder>\binaries\korvalen-service.exe --install" when that file exists.
void install_service(os::System& sys, std::string_view folder);

// "sc stop", a 2-second pause, "sc delete" of KorvalenConnectService.
void stop_and_delete_service(os::System& sys);

// Doubles every character PowerShell reads as a single quote.
std::string escape_powershell_single_quoted(std::string_view text);

// The PowerShell script that stops every process whose executable lies inside folder,
// in at most 15 passes 400 ms apart; the process spared_pid (the caller) is left alone.
std::string kill_processes_script(std::string_view folder, std::optional<std::uint32_t> spared_pid);

// Runs that script through Windows PowerShell, sparing the calling process.
void kill_processes_in_dir(os::System& sys, std::string_view folder);

}  // namespace engine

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

// The system's own programs by full path, from the folders the system reports; never
// looked up by name, so that nothing beside this program or in the working folder is
// run in their place.
os::Result<std::string> service_control_program(os::System& sys);  // <system>\sc.exe
os::Result<std::string> powershell_program(os::System& sys);  // <system>\WindowsPowerShell\v1.0\powershell.exe
os::Result<std::string> explorer_program(os::System& sys);    // <Windows>\explorer.exe

// "sc stop KorvalenConnectService" alone: the request that an install sends before it
// touches an existing folder.
void request_service_stop(os::System& sys);

// Waits until KorvalenConnectService is stopped or gone, for at most 2 seconds, asking
// its state every 20 ms; a state that cannot be read is waited out in full.
void wait_for_service_stop(os::System& sys);

// Runs "<folder>\binaries\korvalen-service.exe --install" when that file exists.
void install_service(os::System& sys, std::string_view folder);

// "sc stop", the wait for the service to stop, "sc delete" of KorvalenConnectService.
void stop_and_delete_service(os::System& sys);

// Doubles every character PowerShell reads as a single quote.
std::string escape_powershell_single_quoted(std::string_view text);

// The PowerShell script that stops every process whose executable lies inside folder,
// in at most 15 passes 400 ms apart; the process spared_pid (the caller) is left alone.
std::string kill_processes_script(std::string_view folder, std::optional<std::uint32_t> spared_pid);

// Runs that script through Windows PowerShell, sparing the calling process.
void kill_processes_in_dir(os::System& sys, std::string_view folder);

}  // namespace engine

/*
 * Runs the system programs that manage the product's service and end processes: sc.exe to stop and
 * delete the service, the service's own program to install it, and PowerShell for a script that
 * kills every process whose executable lies under a folder. System program paths are built from
 * the system or Windows folder. When that folder cannot be obtained the program is not run, and no
 * run's outcome is checked. stop_and_delete_service sends stop, polls the state for up to two
 * seconds, then sends delete.
 */
#include "engine/service.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "engine/constants.hpp"
#include "engine/locations.hpp"
#include "os/text.hpp"

namespace engine {
namespace {

constexpr std::string_view kServiceControl = "sc.exe";
constexpr std::string_view kPowerShell = "WindowsPowerShell\\v1.0\\powershell.exe";
constexpr std::string_view kExplorer = "explorer.exe";
// The total wait for the service to stop, polled at kStopPoll intervals, so at most 100 polls.
constexpr std::chrono::milliseconds kStopPause{2000};
constexpr std::chrono::milliseconds kStopPoll{20};
// Passes of the kill script, with kKillPauseMs between passes.
constexpr int kKillPasses = 15;
constexpr int kKillPauseMs = 400;

// What PowerShell reads as a single quote: the apostrophe and U+2018, U+2019, U+201A,
// U+201B (in UTF-8 "\xE2\x80" followed by 0x98 to 0x9B).
std::size_t single_quote_length(std::string_view text, std::size_t i) {
  // The caller keeps i below text.size().
  if (text[i] == '\'') return 1;
  // This check ensures all three bytes of the UTF-8 sequence are present.
  if (i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80') {
    const auto last = static_cast<unsigned char>(text[i + 2]);
    if (last >= 0x98 && last <= 0x9B) return 3;
  }
  return 0;
}

// A system program that cannot be located counts as one that cannot be started.
void run_system_program(os::System& sys, const os::Result<std::string>& program, std::span<const std::string> args) {
  if (program) (void)sys.run_hidden(*program, args);
}

os::Result<std::string> in_folder(os::Result<std::string> folder, std::string_view name) {
  // An error from the folder lookup propagates unchanged.
  if (!folder) return folder;
  return join(*folder, name);
}

void service_control(os::System& sys, std::string_view verb) {
  const std::array<std::string, 2> args = {std::string(verb), std::string(product::kServiceName)};
  run_system_program(sys, service_control_program(sys), args);
}

}  // namespace

void run_hidden(os::System& sys, std::string_view program, std::span<const std::string> args) {
  (void)sys.run_hidden(program, args);
}

os::Result<std::string> service_control_program(os::System& sys) {
  return in_folder(sys.system_dir(), kServiceControl);
}

os::Result<std::string> powershell_program(os::System& sys) {
  return in_folder(sys.system_dir(), kPowerShell);
}

os::Result<std::string> explorer_program(os::System& sys) {
  return in_folder(sys.windows_dir(), kExplorer);
}

void request_service_stop(os::System& sys) { service_control(sys, "stop"); }

void wait_for_service_stop(os::System& sys) {
  std::chrono::milliseconds waited{0};
  while (waited < kStopPause) {
    const auto state = sys.service_state(product::kServiceName);
    // Returns as soon as a readable state is anything but NotStopped.
    if (state && *state != os::System::ServiceState::NotStopped) return;
    // A state that cannot be read is waited out in full.
    const auto pause = state ? std::min(kStopPoll, kStopPause - waited) : kStopPause - waited;
    sys.sleep(pause);
    waited += pause;
  }
}

void install_service(os::System& sys, std::string_view folder) {
  const std::string program = service_program(folder);
  // When the service program is absent, nothing is run.
  if (!sys.stat(program)) return;
  const std::array<std::string, 1> args = {std::string(product::kServiceInstallArg)};
  run_hidden(sys, program, args);
}

void stop_and_delete_service(os::System& sys) {
  service_control(sys, "stop");
  wait_for_service_stop(sys);  // the stop verb only asks; give the service time to end
  service_control(sys, "delete");
}

std::string escape_powershell_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = single_quote_length(text, i);
    if (n == 0) {
      out += text[i++];
      continue;
    }
    // PowerShell escapes a single quote inside a single-quoted string by doubling it, so each
    // quote character is written twice as itself. For example, O'Brien becomes O''Brien.
    out.append(text.substr(i, n));
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string kill_processes_script(std::string_view folder, std::optional<std::uint32_t> spared_pid) {
  const std::string text = os::utf16_to_utf8(os::utf8_to_utf16(folder));
  std::string spared;
  // This excludes the calling process, so the script does not kill the program that started it
  // when that program lies in the folder.
  if (spared_pid) spared = " -and $_.ProcessId -ne " + std::to_string(*spared_pid);
  std::string script;
  script += "$folder = '" + escape_powershell_single_quoted(text) + "'\n";
  // The trailing backslash keeps a folder named C:\App from matching C:\AppData\x.exe.
  script += "$prefix = if ($folder.EndsWith('\\')) { $folder } else { $folder + '\\' }\n";
  script += "for ($pass = 0; $pass -lt " + std::to_string(kKillPasses) + "; $pass++) {\n";
  // @() turns one result, or none, into an array so that Count works.
  script += "  $found = @(Get-CimInstance -ClassName Win32_Process | Where-Object {\n";
  script += "    $_.ExecutablePath" + spared +
            " -and $_.ExecutablePath.StartsWith($prefix, [System.StringComparison]::OrdinalIgnoreCase)\n";
  script += "  })\n";
  // The loop ends early when nothing matches. Otherwise it repeats up to 15 times, catching
  // processes that start between passes.
  script += "  if ($found.Count -eq 0) { break }\n";
  script += "  foreach ($process in $found) {\n";
  script += "    Stop-Process -Id $process.ProcessId -Force -ErrorAction SilentlyContinue\n";
  script += "  }\n";
  script += "  Start-Sleep -Milliseconds " + std::to_string(kKillPauseMs) + "\n";
  script += "}\n";
  return script;
}

void kill_processes_in_dir(os::System& sys, std::string_view folder) {
  // The whole script goes as the single argument after -Command. -NoProfile keeps the user's
  // profile scripts from running first.
  const std::array<std::string, 5> args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                           kill_processes_script(folder, sys.current_process_id())};
  run_system_program(sys, powershell_program(sys), args);
}

}  // namespace engine

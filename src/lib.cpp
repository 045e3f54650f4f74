/*
 * Turns the command line and the program's own file name into one of four modes and runs it.
 * choose_mode tests the switches in a fixed order (silent uninstall; uninstall by switch or by
 * file name; silent install with an optional folder) and otherwise falls back to a windowed
 * install. run_from_command_line first relocates an uninstall that runs outside the temporary
 * folder, and writes a failed silent install's reason to standard error.
 */
#include "lib.hpp"

#include <algorithm>

#include "engine/constants.hpp"
#include "engine/install.hpp"
#include "engine/locations.hpp"
#include "engine/relocation.hpp"
#include "engine/uninstall.hpp"

namespace korvalen_setup_lib {
namespace product = engine::product;

namespace {

bool has(std::span<const std::string> args, std::string_view sw) {
  return std::find(args.begin(), args.end(), sw) != args.end();
}

// Only the file name counts, with ASCII letters lowered before the comparison, so a copy renamed
// in any case still matches; no path means no match.
bool named_uninstall_exe(std::optional<std::string_view> exe_path) {
  if (!exe_path) return false;
  std::string name(engine::file_name(*exe_path));
  for (auto& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name == product::kUninstallerCopy;
}

}  // namespace

Dispatch choose_mode(std::span<const std::string> args, std::optional<std::string_view> exe_path) {
  const bool uninstall = has(args, product::kSwitchUninstall) || named_uninstall_exe(exe_path);
  // The silent switch wins even when the uninstall switch or name is also present, and any
  // uninstall wins over the install switch.
  if (has(args, product::kSwitchUninstallSilent)) return {Dispatch::Kind::SilentUninstall, std::nullopt};
  if (uninstall) return {Dispatch::Kind::WindowedUninstall, std::nullopt};
  const auto it = std::find(args.begin(), args.end(), product::kSwitchInstallSilent);
  if (it != args.end()) {
    std::optional<std::string> dir;
    // The folder is just the argument after the switch; with the switch last it stays empty and
    // the default install folder is used instead.
    if (std::next(it) != args.end()) dir = *std::next(it);
    return {Dispatch::Kind::SilentInstall, dir};
  }
  return {Dispatch::Kind::WindowedInstall, std::nullopt};
}

int run_from_command_line(os::System& sys) {
  const auto args = sys.arguments();
  const auto exe = sys.current_exe();
  const Dispatch dispatch = choose_mode(args, exe ? std::optional<std::string_view>(*exe) : std::nullopt);
  switch (dispatch.kind) {
    case Dispatch::Kind::SilentUninstall:
      // Silent uninstall exits with 0 on either branch, whatever the steps report.
      if (engine::runs_outside_temp(sys)) {
        engine::relocate_and_uninstall(sys, true);
      } else {
        (void)engine::run_uninstall_steps(sys, nullptr);
      }
      return 0;
    case Dispatch::Kind::WindowedUninstall:
      if (engine::runs_outside_temp(sys)) {
        engine::relocate_and_uninstall(sys, false);
        return 0;
      }
      return run_app(sys, Mode::Uninstall);
    case Dispatch::Kind::SilentInstall: {
      const engine::InstallOptions options{dispatch.install_dir.value_or(engine::default_install_dir(sys)), true, true};
      if (auto result = engine::run_install(sys, nullptr, options); !result) {
        // The exit code alone would leave a deployment tool without the reason.
        sys.write_stderr(result.error().text + "\n");
        return 1;
      }
      return 0;
    }
    case Dispatch::Kind::WindowedInstall:
      return run_app(sys, Mode::Install);
  }
  // Reached only with a Kind outside the four named ones.
  return 0;
}

int program_entry() {
  auto sys = os::make_system();
  return run_from_command_line(*sys);
}

}  // namespace korvalen_setup_lib

// The page's six commands on the framework: routing, the synchronous answers, and the
// asynchronous install, uninstall and folder picker.
//
//   install / uninstall: on a runtime task, decode the arguments, then run the engine on
//   a plain detached thread that sends its result through a one-shot channel; the wait
//   for it runs on the runtime's blocking pool, so no runtime worker is held meanwhile.
//   browse_dir: on a runtime task, open the dialog plugin's folder picker, one at a time
//   (a call while one is open answers null and opens nothing); its answer is waited for
//   on the blocking pool.
//   While an install or uninstall runs, the system's requests to close the window are
//   refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/operation.hpp"
#include "engine/progress.hpp"
#include "framework/trellis.hpp"
#include "os/system.hpp"

namespace app {

// The command handler that run_app registers: true when the name is one of the six
// (the call is then answered, now or later), false otherwise, the call unanswered.
bool dispatch_command(trellis::Invoke call);

// The system the commands work on: the application's managed CommandSystem when it has
// one, else this build's backend, made once for the process.
struct CommandSystem {
  os::System* sys = nullptr;
};
os::System& command_system(const trellis::AppHandle& app);

// The call's JSON arguments, or nullptr when it carried a raw byte body.
inline const nlohmann::json* json_args(const trellis::Invoke& call) {
  return call.raw_body ? nullptr : &call.args;
}

// ---- install and uninstall --------------------------------------------------------

enum class Operation { Install, Uninstall };

inline constexpr std::string_view kInstallInterrupted = "установка прервана";
inline constexpr std::string_view kUninstallInterrupted = "удаление прервано";
// A second install or uninstall while one runs in this process is refused.
inline constexpr std::string_view kOperationRunning =
    "Установка или удаление Korvalen Connect уже выполняется: дождитесь его завершения";

// The engine's progress sink over the application's handle: each event goes to every
// target of the application.
class AppUiHandle : public engine::UiHandle {
 public:
  explicit AppUiHandle(trellis::AppHandle app) : app_(std::move(app)) {}
  os::Status emit(std::string_view event, std::string_view json_payload) override;

 private:
  trellis::AppHandle app_;
};

// The bodies of the tasks, for the handler and for tests that take them apart.
void install(trellis::Invoke call);
void uninstall(trellis::Invoke call);

// Answers with the waiting task's outcome: null on success, the message unchanged on
// failure, the runtime's description when the task itself failed.
void answer_operation(trellis::runtime::JoinHandle<engine::OperationResult> wait, trellis::Responder responder);

// ---- browse_dir ---------------------------------------------------------------------

// The folder the picker starts in: the text itself when it names an existing folder
// (links followed); nothing for an empty text, a file or a missing path.
std::optional<std::string> browse_start_folder(os::System& sys, std::string_view current);

// Paths between this system's Windows path text and the folder picker's own form; the
// picker's answer becomes valid UTF-8 (U+FFFD for what cannot be represented).
std::string to_picker_path(os::System& sys, std::string_view folder);
std::string from_picker_path(os::System& sys, std::string_view picked);

void browse_dir(trellis::Invoke call);

}  // namespace app

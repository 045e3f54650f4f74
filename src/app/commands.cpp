#include "app/commands.hpp"

#include <atomic>
#include <exception>
#include <thread>

#include "app/channel.hpp"
#include "app/install_options.hpp"
#include "app/routing.hpp"
#include "app/sync_commands.hpp"
#include "engine/install.hpp"
#include "engine/locations.hpp"
#include "engine/uninstall.hpp"
#include "framework/args.hpp"

namespace app {

namespace {

using Result = engine::OperationResult;
using Channel = OneShot<Result>;

// Never destroyed: a detached engine thread may still use it while the process ends.
os::System& process_system() {
  static os::System& sys = *os::make_system().release();
  return sys;
}

// One holder at a time of a process-wide flag; the holder's end releases it.
class Exclusive {
 public:
  static std::optional<Exclusive> acquire(std::atomic<bool>& flag) {
    bool expected = false;
    if (!flag.compare_exchange_strong(expected, true)) return std::nullopt;
    return Exclusive(flag);
  }
  Exclusive(Exclusive&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  Exclusive& operator=(Exclusive&&) = delete;
  ~Exclusive() { release(); }
  void release() {
    if (auto* flag = std::exchange(flag_, nullptr)) flag->store(false);
  }

 private:
  explicit Exclusive(std::atomic<bool>& flag) : flag_(&flag) {}
  std::atomic<bool>* flag_;
};

// Held while an install or uninstall runs in this process; released before the worker
// sends its result, so that a call made after the answer is never refused.
std::atomic<bool> operation_running{false};
using OperationToken = Exclusive;

// Held while a folder picker is open; released before its answer is sent.
std::atomic<bool> picker_open{false};

// Runs the engine on a plain detached thread (no name, default stack) that sends its
// result; the channel closes unsent when the engine ends by an exception or the thread
// cannot be started.
void start_worker(os::System& sys, trellis::AppHandle app, Operation op, engine::InstallOptions options,
                  OperationToken token, trellis::CloseHold close_hold, Channel::Sender sender) {
  auto body = [&sys, app = std::move(app), op, options = std::move(options), token = std::move(token),
               close_hold = std::move(close_hold), sender = std::move(sender)]() mutable {
    std::optional<Result> result;
    try {
      AppUiHandle ui(app);
      result = op == Operation::Install ? engine::run_install(sys, &ui, options)
                                        : engine::run_uninstall_steps(sys, &ui);
    } catch (...) {
    }
    token.release();
    close_hold.release();
    if (result) (void)std::move(sender).send(std::move(*result));
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::exception&) {
    // The closure, and with it the sender, is gone: the wait yields the fallback.
  }
}

void run_operation(trellis::Invoke call, Operation op) {
  os::System& sys = command_system(call.app);
  const std::string_view command = op == Operation::Install ? "install" : "uninstall";
  engine::InstallOptions options;
  if (op == Operation::Install) {
    auto decoded = install_options_arg(command, "opts", json_args(call));
    if (!decoded) return call.responder.reject(decoded.error());
    options = std::move(*decoded);
  }
  auto token = OperationToken::acquire(operation_running);
  if (!token) return call.responder.reject(kOperationRunning);
  // The window stays while the engine runs: a half-done run could not be undone. The
  // call's own hold, taken when it reached the event loop, passes to the run unbroken.
  auto close_hold = call.close_hold ? std::move(call.close_hold) : call.app.hold_close();
  const std::string_view fallback = op == Operation::Install ? kInstallInterrupted : kUninstallInterrupted;
  if (!close_hold && call.app) return call.responder.reject(std::string(fallback));  // the window is closing
  auto [sender, receiver] = Channel::make();
  start_worker(sys, call.app, op, std::move(options), std::move(*token), std::move(close_hold), std::move(sender));
  auto wait = trellis::runtime::spawn_blocking(
      [receiver = std::move(receiver), fallback]() mutable -> Result {
        if (auto value = std::move(receiver).recv()) return std::move(*value);
        return engine::message(std::string(fallback));
      });
  answer_operation(std::move(wait), std::move(call.responder));
}

// Runs body(call) as a task on the runtime, detached: nothing waits for it.
template <class Body>
void spawn_command(trellis::Invoke call, Body body) {
  (void)trellis::runtime::spawn([call = std::move(call), body]() mutable { body(std::move(call)); });
}

}  // namespace

os::System& command_system(const trellis::AppHandle& app) {
  if (const auto* managed = app.state<CommandSystem>(); managed != nullptr && managed->sys != nullptr) {
    return *managed->sys;
  }
  return process_system();
}

os::Status AppUiHandle::emit(std::string_view event, std::string_view json_payload) {
  // The engine's text goes out as it stands: its keys keep their order.
  if (auto sent = app_.emit_serialized(event, json_payload); !sent) return os::fail(sent.error());
  return {};
}

void install(trellis::Invoke call) { run_operation(std::move(call), Operation::Install); }
void uninstall(trellis::Invoke call) { run_operation(std::move(call), Operation::Uninstall); }

void answer_operation(trellis::runtime::JoinHandle<Result> wait, trellis::Responder responder) {
  std::move(wait).then([responder = std::move(responder)](trellis::runtime::JoinResult<Result> outcome) mutable {
    if (!outcome) return responder.reject(outcome.error().text());
    if (!*outcome) return responder.reject(outcome->error().text);
    responder.resolve(nullptr);
  });
}

std::optional<std::string> browse_start_folder(os::System& sys, std::string_view current) {
  if (current.empty() || !engine::is_folder(sys, current)) return std::nullopt;
  return std::string(current);
}

void browse_dir(trellis::Invoke call) {
  auto current = trellis::string_arg("browse_dir", "current", json_args(call));
  if (!current) return call.responder.reject(current.error());
  // One picker at a time: a call while one is open opens nothing.
  auto open = Exclusive::acquire(picker_open);
  if (!open) return call.responder.resolve(nullptr);
  os::System& sys = command_system(call.app);
  const trellis::dialog::Dialog* service = call.app.dialog();
  if (service == nullptr) return call.responder.resolve(nullptr);
  auto request = service->file();
  if (auto start = browse_start_folder(sys, *current)) request.set_directory(to_picker_path(sys, *start));
  using Answer = OneShot<std::optional<std::string>>;
  auto [sender, receiver] = Answer::make();
  std::move(request).pick_folder([sender = std::move(sender)](std::optional<std::string> folder) mutable {
    (void)std::move(sender).send(std::move(folder));
  });
  // The wait holds a thread of the blocking pool, not a runtime worker, until the
  // picker closes or is released unshown.
  auto wait = trellis::runtime::spawn_blocking(
      [&sys, receiver = std::move(receiver), open = std::move(*open)]() mutable -> std::optional<std::string> {
        auto picked = std::move(receiver).recv();
        open.release();
        if (picked && *picked) return from_picker_path(sys, **picked);
        return std::nullopt;
      });
  std::move(wait).then([responder = std::move(call.responder)](
                           trellis::runtime::JoinResult<std::optional<std::string>> picked) mutable {
    if (picked && *picked) return responder.resolve(**picked);
    responder.resolve(nullptr);
  });
}

bool dispatch_command(trellis::Invoke call) {
  const auto command = route(call.command);
  if (!command) return false;
  switch (*command) {
    case Command::AppMode: {
      const auto* mode = call.app.state<Mode>();
      call.responder.resolve(std::string(app_mode(mode != nullptr ? *mode : Mode::Install)));
      break;
    }
    case Command::DefaultInstallDir:
      call.responder.resolve(default_install_dir(command_system(call.app)));
      break;
    case Command::LaunchApp: {
      auto dir = trellis::string_arg("launch_app", "dir", json_args(call));
      if (!dir) {
        call.responder.reject(dir.error());
        break;
      }
      if (auto launched = launch_app(command_system(call.app), *dir); !launched) {
        call.responder.reject(launched.error().text);
      } else {
        call.responder.resolve(nullptr);
      }
      break;
    }
    case Command::Install: spawn_command(std::move(call), install); break;
    case Command::Uninstall: spawn_command(std::move(call), uninstall); break;
    case Command::BrowseDir: spawn_command(std::move(call), browse_dir); break;
  }
  return true;
}

}  // namespace app

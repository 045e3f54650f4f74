// The six commands through the framework's handler: each page call delivered on the
// application's event loop and answered through the responder, as a page's call is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "app/commands.hpp"
#include "engine/constants.hpp"
#include "engine/locations.hpp"
#include "engine/service.hpp"
#include "framework/testing.hpp"
#include "lib.hpp"
#include "support/engine_fixture.hpp"
#include "support/runtime_workers.hpp"

namespace {

using nlohmann::json;
using korvalen_setup_lib::Mode;
using trellis::testing::MockApp;
using trellis::testing::Reply;

// A folder picker that answers as the test says and records where it was opened.
class ScriptedPicker : public trellis::dialog::FolderPicker {
 public:
  // Choose answers with chosen, Cancel answers with no folder, and CannotShow drops the callback
  // without ever calling it.
  enum class Action { Choose, Cancel, CannotShow };
  Action action = Action::Cancel;
  // The folder given back under Choose. It is copied into the answering thread when show runs, so
  // a later change does not alter an answer already on its way.
  std::string chosen;

  // Guards opened, which show appends to from whichever thread calls it.
  std::mutex mutex;
  std::vector<std::optional<std::string>> opened;  // the start folder of each show

  // Answers come on a new detached thread, never from inside show, so the command under test must
  // accept its answer after show has returned.
  void show(std::optional<std::string> start, trellis::dialog::FolderCallback done) override {
    {
      std::lock_guard lock(mutex);
      opened.push_back(start);
    }
    switch (action) {
      case Action::Choose:
        std::thread([done = std::move(done), folder = chosen]() mutable { done(folder); }).detach();
        break;
      case Action::Cancel:
        std::thread([done = std::move(done)]() mutable { done(std::nullopt); }).detach();
        break;
      case Action::CannotShow:
        break;  // released uncalled
    }
  }
};

// Builds an app with the dialog plugin around the given picker, the mode, and a CommandSystem
// holding the address of sys, and sends every call to dispatch_command. sys must therefore outlive
// the app built from it.
trellis::Builder builder_for(os::System& sys, Mode mode, std::shared_ptr<ScriptedPicker> picker) {
  trellis::Builder b;
  b.plugin(trellis::dialog::init(std::move(picker)))
      .manage(mode)
      .manage(app::CommandSystem{&sys})
      .invoke_handler(app::dispatch_command);
  return b;
}

// Comparing described forms checks the resolved flag and the value in one string and prints both
// readably on failure.
std::string describe(const Reply& r) { return (r.resolved ? "resolved " : "rejected ") + r.value.dump(); }

Reply resolved(json v) { return {true, std::move(v)}; }
Reply rejected(std::string text) { return {false, std::move(text)}; }

// Each test installs into Korvalen Connect under the fixture's scratch folder. program_files
// guards the ProgramFiles variable, which one test sets to control the default install folder.
class Commands : public test::EngineTest {
 protected:
  std::string dir() const { return scratch + "\\Korvalen Connect"; }
  std::shared_ptr<ScriptedPicker> picker = std::make_shared<ScriptedPicker>();
  test::EnvGuard program_files{"ProgramFiles"};
};

// ---- routing and the synchronous commands ------------------------------------------

TEST_F(Commands, ReplyProtocolOfTheSynchronousCommands) {
  // With ProgramFiles at D:\PF, default_install_dir is expected to answer D:\PF\Korvalen Connect.
  test::set_env("ProgramFiles", "D:\\PF");
  MockApp install_app(builder_for(machine, Mode::Install, picker));
  MockApp uninstall_app(builder_for(machine, Mode::Uninstall, picker));
  const struct {
    MockApp* app;
    std::string command;
    json args;
    Reply reply;
  } cases[] = {
      {&install_app, "app_mode", json::object(), resolved("install")},
      {&uninstall_app, "app_mode", json::object(), resolved("uninstall")},
      {&install_app, "app_mode", {{"state", 1}, {"x", nullptr}}, resolved("install")},
      {&install_app, "default_install_dir", json::object(), resolved("D:\\PF\\Korvalen Connect")},
      {&install_app, "default_install_dir", json::array(), resolved("D:\\PF\\Korvalen Connect")},
      {&install_app, "launch_app", {{"dir", "E:\\K"}, {"extra", true}}, resolved(nullptr)},
      {&install_app, "launch_app", {{"dir", nullptr}},
       rejected("invalid args `dir` for command `launch_app`: invalid type: null, expected a string")},
      {&install_app, "Install", json::object(), rejected("Command Install not found")},
      {&install_app, "App_mode", json::object(), rejected("Command App_mode not found")},
      {&install_app, "browse_app", json::object(), rejected("Command browse_app not found")},
      {&install_app, "", json::object(), rejected("Command  not found")},
  };
  // Each case is checked on its own app by comparing the described reply, with the command and its
  // JSON arguments printed on failure.
  for (const auto& c : cases) {
    const Reply r = c.app->invoke(c.command, c.args);
    EXPECT_EQ(describe(r), describe(c.reply)) << c.command << " " << c.args.dump();
  }
  // Of all the cases only the successful launch_app reaches the system: one start of the explorer
  // program with E:\K\korvalen-connect.exe. The rejected null dir starts nothing.
  EXPECT_EQ(machine.actions, std::vector<std::string>{"start " + engine::explorer_program(machine).value() +
                                                      " E:\\K\\korvalen-connect.exe"});
  // Commands that read no argument answer a raw byte body too.
  EXPECT_EQ(describe(install_app.invoke_raw("app_mode", {1})), describe(resolved("install")));
  EXPECT_EQ(describe(install_app.invoke_raw("default_install_dir", {})), describe(resolved("D:\\PF\\Korvalen Connect")));
  // An unknown name is rejected with the same text whether the body is JSON or raw bytes.
  EXPECT_EQ(describe(install_app.invoke_raw("Install", {})), describe(rejected("Command Install not found")));
}

TEST_F(Commands, LaunchFailureRejectsWithTheMessage) {
  // Every other call passes through to the fixture's system; only the detached start fails, with
  // an OS error text and code 2.
  struct FailingStart : test::ForwardingSystem {
    using ForwardingSystem::ForwardingSystem;
    os::Status start_detached(std::string_view, std::span<const std::string>) override {
      return os::fail("The system cannot find the file specified. (os error 2)", 2);
    }
  } failing{*sys};
  MockApp app(builder_for(failing, Mode::Install, picker));
  // An empty dir is accepted as an argument, so the failure comes from the start itself. The
  // rejection is a fixed Russian prefix followed by the OS text unchanged.
  EXPECT_EQ(describe(app.invoke("launch_app", {{"dir", ""}})),
            describe(rejected("Не удалось запустить приложение: The system cannot find the file specified. (os error 2)")));
}

// ---- argument errors of the asynchronous commands -----------------------------------

TEST_F(Commands, ArgumentErrorsAreAnsweredBeforeAnyWork) {
  MockApp app(builder_for(machine, Mode::Install, picker));
  const struct {
    std::string command;
    std::optional<json> args;  // nothing: a raw byte body
    std::string rejection;
  } cases[] = {
      {"install", json::object(), "invalid args `opts` for command `install`: command install missing required key opts"},
      {"install", std::nullopt,
       "invalid args `opts` for command `install`: command install expected a value for key opts but the IPC call "
       "used a bytes payload"},
      {"install", json{{"opts", {{"dir", "D:\\K"}, {"autostart", 1}}}},
       "invalid args `opts` for command `install`: invalid type: integer `1`, expected a boolean"},
      {"install", json{{"opts", json::array({"D:\\K", true})}},
       "invalid args `opts` for command `install`: invalid length 2, expected struct InstallOptions with 3 elements"},
      {"browse_dir", json::object(),
       "invalid args `current` for command `browse_dir`: command browse_dir missing required key current"},
      {"browse_dir", json{{"current", 3}},
       "invalid args `current` for command `browse_dir`: invalid type: integer `3`, expected a string"},
      {"browse_dir", std::nullopt,
       "invalid args `current` for command `browse_dir`: command browse_dir expected a value for key current but "
       "the IPC call used a bytes payload"},
      {"launch_app", std::nullopt,
       "invalid args `dir` for command `launch_app`: command launch_app expected a value for key dir but the IPC "
       "call used a bytes payload"},
  };
  for (const auto& c : cases) {
    // The raw body's bytes are arbitrary; what matters is only that the body is not JSON.
    const Reply r = c.args ? app.invoke(c.command, *c.args) : app.invoke_raw(c.command, {1, 2, 3});
    EXPECT_EQ(describe(r), describe(rejected(c.rejection))) << c.command;
  }
  // No rejected call may leave a trace: no progress event, no picker shown, no system action and
  // no install folder.
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_TRUE(picker->opened.empty());
  EXPECT_TRUE(machine.actions.empty());
  EXPECT_FALSE(exists(dir()));
}

// ---- install and uninstall ------------------------------------------------------------

TEST_F(Commands, InstallEmitsItsProgressBeforeItsReply) {
  MockApp app(builder_for(machine, Mode::Install, picker));
  // The object form with desktopShortcut false and autostart true, which decides the shortcut and
  // autostart checks at the end.
  const Reply r = app.invoke("install", {{"opts", {{"dir", dir()}, {"desktopShortcut", false}, {"autostart", true}}}});
  EXPECT_EQ(describe(r), describe(resolved(nullptr)));
  const auto events = app.emitted();  // recorded as emitted: all of them came before the reply
  ASSERT_EQ(events.size(), 8u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].event, "install://progress");
    EXPECT_EQ(events[i].target, "");
    EXPECT_EQ(events[i].payload["log"].size(), i + 1);
  }
  // The first step reports fraction 0.08 with a single log line.
  EXPECT_EQ(events[0].payload, json::parse(R"({"fraction":0.08,"step":"Подготовка…","log":["Проверены права доступа"]})"));
  EXPECT_EQ(events[7].payload["fraction"], 1.0);
  EXPECT_EQ(events[7].payload["log"].back(), "Установка завершена");
  EXPECT_EQ(machine.out, "");  // no console lines in a windowed run
  EXPECT_TRUE(exists(engine::client_program(dir())));
  EXPECT_EQ(install_location_value(), dir());
  // Autostart holds the quoted client path because autostart was true; no desktop shortcut exists
  // because desktopShortcut was false.
  EXPECT_EQ(autostart_value(), "\"" + engine::client_program(dir()) + "\"");
  EXPECT_FALSE(exists(engine::desktop_shortcut(*sys)));
}

TEST_F(Commands, InstallFailureRejectsWithTheStepsMessage) {
  // Only creating the uninstall registry key fails, so install runs up to the registry step and
  // stops there.
  machine.fails = [](std::string_view op, std::string_view path) {
    return op == "create_key" && path.ends_with("Uninstall\\KorvalenConnect");
  };
  MockApp app(builder_for(machine, Mode::Install, picker));
  const Reply r = app.invoke("install", {{"opts", json::array({dir(), true, true})}});
  // The rejection is the step's Russian prefix plus the injected error. Six events came before the
  // failure, and the program already copied stays on disk.
  EXPECT_EQ(describe(r), describe(rejected("Ошибка записи реестра: " + std::string(test::Machine::kInjected))));
  EXPECT_EQ(app.emitted().size(), 6u);  // the steps before the registry stand
  EXPECT_TRUE(exists(engine::client_program(dir())));
}

// An engine that ends by an exception sends nothing: the wait yields the fallback.
TEST_F(Commands, AWorkerThatEndsWithoutSendingGivesTheFallback) {
  // Both calls throw instead of returning an error, so the worker ends without sending any result.
  struct Throwing : test::ForwardingSystem {
    using ForwardingSystem::ForwardingSystem;
    os::Result<std::string> temp_dir() override { throw std::runtime_error("worker died"); }
    os::Result<os::Key> open_key(os::Hive, std::string_view, std::uint32_t) override {
      throw std::runtime_error("worker died");
    }
  } throwing{machine};
  MockApp app(builder_for(throwing, Mode::Install, picker));
  // Each operation has its own fallback text: установка прервана for install and удаление прервано
  // for uninstall.
  EXPECT_EQ(describe(app.invoke("install", {{"opts", json::array({dir(), true, true})}})),
            describe(rejected("установка прервана")));
  EXPECT_EQ(describe(app.invoke("uninstall", json::object())), describe(rejected("удаление прервано")));
  // Nothing is left held: a later call runs.
  MockApp fine(builder_for(machine, Mode::Install, picker));
  // A fresh app on the plain machine still installs, so the exception left no operation marked as
  // running.
  EXPECT_EQ(describe(fine.invoke("install", {{"opts", json::array({dir(), false, false})}})),
            describe(resolved(nullptr)));
}

// A bare handler hands answer_operation a blocking task that always throws, to fix how a failed
// wait is reported. The reply is the runtime's panic text with a task number, plus the message
// when a std::runtime_error was thrown; a thrown int adds no message.
TEST_F(Commands, AFailedWaitIsTheRuntimesDescription) {
  trellis::Builder b;
  b.invoke_handler([](trellis::Invoke call) {
    const std::string what = call.command;
    trellis::runtime::spawn([call = std::move(call), what]() mutable {
      auto wait = trellis::runtime::spawn_blocking([what]() -> engine::OperationResult {
        if (what == "message") throw std::runtime_error("receive failed");
        throw 42;
      });
      // answer_operation receives the pending wait and the responder, and answers the call once
      // the wait ends.
      app::answer_operation(std::move(wait), std::move(call.responder));
    });
    return true;
  });
  MockApp app(std::move(b));
  const Reply with_message = app.invoke("message", json::object());
  EXPECT_FALSE(with_message.resolved);
  // The task number varies from run to run, so the text is matched against a pattern rather than
  // compared.
  EXPECT_TRUE(std::regex_match(with_message.value.get<std::string>(),
                               std::regex(R"(task \d+ panicked with message "receive failed")")))
      << with_message.value;
  const Reply without = app.invoke("other", json::object());
  EXPECT_TRUE(std::regex_match(without.value.get<std::string>(), std::regex(R"(task \d+ panicked)"))) << without.value;
}

TEST_F(Commands, UninstallWithAnyArgumentsRemovesTheInstallation) {
  {
    MockApp app(builder_for(machine, Mode::Install, picker));
    // The install app lives only inside this block and is gone before the uninstall app is built
    // on the same machine.
    ASSERT_TRUE(app.invoke("install", {{"opts", json::array({dir(), true, true})}}).resolved);
  }
  MockApp app(builder_for(machine, Mode::Uninstall, picker));
  EXPECT_EQ(describe(app.invoke("uninstall", json::object())), describe(resolved(nullptr)));
  const auto events = app.emitted();
  // Uninstall sends seven progress events, the last ending its log with the removal line.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events.front().event, "uninstall://progress");
  EXPECT_EQ(events.back().payload["log"].back(), "Korvalen Connect удалён");
  EXPECT_FALSE(exists(dir()));
  EXPECT_EQ(install_location_value(), std::nullopt);
  EXPECT_EQ(autostart_value(), std::nullopt);
  // Whatever the page sends: a raw byte body starts the engine as well.
  EXPECT_EQ(describe(app.invoke_raw("uninstall", {0xFF})), describe(resolved(nullptr)));
  // The second uninstall adds seven more events to the same app's record, fourteen in all.
  EXPECT_EQ(app.emitted().size(), 14u);
}

// While the engine runs, the event loop and the runtime stay free; a second install or
// uninstall is refused until the first has sent its result.
TEST_F(Commands, TheLoopStaysServedAndASecondOperationIsRefused) {
  // Gate stops the install inside replace_with_copy: it sets entered, then waits until the test
  // sets open, keeping the operation running for as long as the test needs.
  struct Gate : test::ForwardingSystem {
    using ForwardingSystem::ForwardingSystem;
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, open = false;
    os::Result<std::unique_ptr<os::Held>> replace_with_copy(std::string_view from, std::string_view fresh,
                                                            std::string_view to, bool hold) override {
      std::unique_lock lock(mutex);
      entered = true;
      cv.notify_all();
      // The wait releases the mutex, so the test can take it to read entered and later set open.
      cv.wait(lock, [&] { return open; });
      // Unlocking before forwarding lets the real copy run without holding the gate's mutex.
      lock.unlock();
      return ForwardingSystem::replace_with_copy(from, fresh, to, hold);
    }
  } gate{machine};
  MockApp app(builder_for(gate, Mode::Install, picker));
  std::optional<Reply> first;
  // The first install runs on its own thread because invoke blocks until its reply arrives.
  std::thread caller([&] { first = app.invoke("install", {{"opts", json::array({dir(), false, false})}}); });
  {
    std::unique_lock lock(gate.mutex);
    // The test goes on only once the engine is inside the gated copy, so the operation is
    // certainly running for the checks that follow.
    gate.cv.wait(lock, [&] { return gate.entered; });
  }
  const auto start = std::chrono::steady_clock::now();
  // The time is printed, not asserted; the check is that app_mode answers at all while the engine
  // is held.
  const Reply mode = app.invoke("app_mode", json::object());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(describe(mode), describe(resolved("install")));
  EXPECT_TRUE(app.handle().close_held()) << "the system's close requests are refused while the engine runs";
  std::printf("app_mode answered in %.2f ms while an install ran\n",
              std::chrono::duration<double, std::milli>(took).count());

  // While the first operation runs, install and uninstall are both refused with the same
  // kOperationRunning text. The refused install creates nothing, so dir() + "2" never appears.
  const std::string refused(app::kOperationRunning);
  EXPECT_EQ(describe(app.invoke("install", {{"opts", json::array({dir() + "2", false, false})}})),
            describe(rejected(refused)));
  EXPECT_EQ(describe(app.invoke("uninstall", json::object())), describe(rejected(refused)));
  // A bad argument is still the argument error.
  EXPECT_FALSE(app.invoke("install", json::object()).value.get<std::string>().starts_with("Установка"));
  {
    // open is set under the mutex and then all waiters are notified, so the gate's wait cannot
    // miss the change.
    std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  gate.cv.notify_all();
  caller.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(describe(*first), describe(resolved(nullptr)));
  // Once the install has answered, close requests are no longer held.
  EXPECT_FALSE(app.handle().close_held()) << "answered: the window may close";
  EXPECT_FALSE(exists(dir() + "2"));
  // Answered: the next call runs.
  EXPECT_EQ(describe(app.invoke("uninstall", json::object())), describe(resolved(nullptr)));
}

// ---- browse_dir ----------------------------------------------------------------------

TEST_F(Commands, BrowseDirStartsOnlyInAnExistingFolder) {
  // Only an existing folder, with or without a trailing backslash, becomes the start folder, in
  // the form to_picker_path gives. A file, a missing path, an empty text and a space-prefixed path
  // all open the picker with no start folder.
  const std::string folder = scratch + "\\Apps";
  const std::string file = scratch + "\\file.txt";
  ASSERT_TRUE(sys->create_dirs(folder));
  write(file, "x");
  const std::string link = scratch + "\\link";
  // Creating a directory link may not succeed here, so the link case runs only when it did.
  const bool linked = test::make_dir_link(*sys, link, folder);

  MockApp app(builder_for(*sys, Mode::Install, picker));
  const struct {
    std::string current;
    bool starts_there;
  } cases[] = {
      {folder, true},
      {folder + "\\", true},
      {"", false},
      {file, false},
      {scratch + "\\missing", false},
      {" " + folder, false},  // unchanged text: no trimming
  };
  for (const auto& c : cases) {
    // opened is cleared for each case so that each case sees exactly one show.
    picker->opened.clear();
    // Each call resolves null because the picker keeps its default Cancel action in this test.
    EXPECT_EQ(describe(app.invoke("browse_dir", {{"current", c.current}})), describe(resolved(nullptr))) << c.current;
    ASSERT_EQ(picker->opened.size(), 1u) << c.current;
    if (c.starts_there) {
      EXPECT_EQ(picker->opened[0], app::to_picker_path(*sys, c.current));
    } else {
      EXPECT_EQ(picker->opened[0], std::nullopt) << c.current;
    }
  }
  if (linked) {
    picker->opened.clear();
    (void)app.invoke("browse_dir", {{"current", link}});
    ASSERT_EQ(picker->opened.size(), 1u);
    EXPECT_TRUE(picker->opened[0].has_value()) << "a link to a folder is followed";
  }
}

// The picker answers in its own path form, and the command must give back the folder as the page
// knows it. Cancel and a picker that never calls back both resolve null.
TEST_F(Commands, BrowseDirAnswersTheChosenFolderOrNull) {
  const std::string folder = scratch + "\\Chosen Ü";
  ASSERT_TRUE(sys->create_dirs(folder));
  MockApp app(builder_for(*sys, Mode::Install, picker));

  picker->action = ScriptedPicker::Action::Choose;
  picker->chosen = app::to_picker_path(*sys, folder);
  EXPECT_EQ(describe(app.invoke("browse_dir", {{"current", ""}})), describe(resolved(folder)));

  picker->action = ScriptedPicker::Action::Cancel;
  EXPECT_EQ(describe(app.invoke("browse_dir", {{"current", folder}})), describe(resolved(nullptr)));

  picker->action = ScriptedPicker::Action::CannotShow;
  EXPECT_EQ(describe(app.invoke("browse_dir", {{"current", folder}})), describe(resolved(nullptr)));
}

// A picker that stays open until the test answers it.
class HeldPicker : public trellis::dialog::FolderPicker {
 public:
  // show only stores the callback and counts the call; nothing answers until answer is called.
  void show(std::optional<std::string>, trellis::dialog::FolderCallback done) override {
    std::lock_guard lock(mutex_);
    open_.push_back(std::move(done));
    ++shown_;
    cv_.notify_all();
  }
  // Waits up to 30 seconds for n shows and returns false on timeout, so a stuck test fails rather
  // than hangs.
  bool wait_shown(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return shown_ >= n; });
  }
  std::size_t shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  // Answers the oldest open picker; the callback runs after the mutex is released.
  void answer(std::optional<std::string> folder) {
    trellis::dialog::FolderCallback done;
    {
      std::lock_guard lock(mutex_);
      done = std::move(open_.front());
      open_.erase(open_.begin());
    }
    done(std::move(folder));
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<trellis::dialog::FolderCallback> open_;
  std::size_t shown_ = 0;
};

using test::every_runtime_worker_is_free;

// A held picker shows that only one picker opens at a time and that waiting on it occupies no
// runtime worker.
TEST_F(Commands, OnePickerAtATimeAndItsWaitHoldsNoRuntimeWorker) {
  const std::string folder = scratch + "\\Chosen";
  ASSERT_TRUE(sys->create_dirs(folder));
  auto held = std::make_shared<HeldPicker>();
  trellis::Builder b;
  b.plugin(trellis::dialog::init(held)).manage(Mode::Install).manage(app::CommandSystem{sys.get()}).invoke_handler(
      app::dispatch_command);
  MockApp app(std::move(b));

  std::optional<Reply> first;
  // The first browse_dir runs on its own thread because its reply waits on the held picker.
  std::thread caller([&] { first = app.invoke("browse_dir", {{"current", ""}}); });
  ASSERT_TRUE(held->wait_shown(1));
  // Another call while it is open answers null at once and opens nothing.
  EXPECT_EQ(describe(app.invoke("browse_dir", {{"current", folder}})), describe(resolved(nullptr)));
  // The open picker's wait must not occupy any runtime worker.
  EXPECT_TRUE(every_runtime_worker_is_free()) << "the open picker holds a runtime worker";
  // Still one show: the second call opened nothing.
  EXPECT_EQ(held->shown(), 1u);

  // Answering in the picker's path form, the first call is expected to resolve with folder itself.
  held->answer(app::to_picker_path(*sys, folder));
  caller.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(describe(*first), describe(resolved(folder)));

  // Answered: the next call opens a picker again.
  std::optional<Reply> next;
  std::thread again([&] { next = app.invoke("browse_dir", {{"current", ""}}); });
  // A second show proves the first answer freed the picker slot.
  ASSERT_TRUE(held->wait_shown(2));
  held->answer(std::nullopt);
  again.join();
  ASSERT_TRUE(next);
  EXPECT_EQ(describe(*next), describe(resolved(nullptr)));
}

}  // namespace

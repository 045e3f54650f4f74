// The windowed start-up up to the framework's run: its steps, the context thread and
// the three failure rows.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app_start.hpp"
#include "framework/testing.hpp"
#include "support/machine.hpp"

namespace {

using korvalen_setup_lib::Mode;
using korvalen_setup_lib::StartSteps;

TEST(ContextThread, HasTheRequestedStackOfEightMebibytes) {
  std::size_t measured = 0;
  // kContextStackSize is the stack size requested; the body measures the stack of the thread it
  // runs on.
  auto started = korvalen_setup_lib::run_on_new_thread(korvalen_setup_lib::kContextStackSize, "stack-probe",
                                                       [&] { measured = korvalen_setup_lib::current_thread_stack_size(); });
  ASSERT_TRUE(started);
  // measured is read right after the call, so this check relies on the call having waited for the
  // body.
  EXPECT_EQ(measured, 8u * 1024 * 1024);
}

// What one run_app call left behind: exit code, error output, the stack and name the start_thread
// step was asked for, and the stack measured inside that thread.
struct StartRun {
  int code = -1;
  std::string err;
  std::size_t stack_requested = 0;
  std::string thread_name;
  std::size_t stack_inside = 0;
};

// Runs run_app on a fresh test machine, with start_thread wrapped to record the requested stack
// and name and the stack seen inside the thread.
StartRun start(Mode mode, StartSteps steps) {
  auto sys = test::make_system();
  test::Machine machine(*sys);
  StartRun out;
  // The original step is copied out first, so after steps.start_thread is replaced the wrapper
  // calls this copy and not itself.
  auto thread = steps.start_thread;
  steps.start_thread = [&, thread](std::size_t stack, const char* name, std::function<void()> body) {
    out.stack_requested = stack;
    out.thread_name = name;
    // The stack is measured inside the new thread before the real body runs.
    return thread(stack, name, [&, body = std::move(body)] {
      out.stack_inside = korvalen_setup_lib::current_thread_stack_size();
      body();
    });
  };
  // The wrapper holds out by reference, so out is filled in during this call.
  out.code = korvalen_setup_lib::run_app(machine, mode, steps);
  out.err = machine.err;
  return out;
}

TEST(RunApp, BuildsTheApplicationWithModeHandlerAndHookThenRunsItWithTheContext) {
  for (const Mode mode : {Mode::Install, Mode::Uninstall}) {
    std::string title, app_mode, window_count;
    StartSteps steps;
    // Stands in for the framework's run: it builds a MockApp, reads its title and mode, checks for
    // the dialog plugin and then always fails, so run_app takes its failure path.
    steps.run = [&](trellis::Builder builder, trellis::AppContext context) -> std::expected<void, std::string> {
      window_count = std::to_string(context.settings.windows.size());
      trellis::testing::MockApp app(std::move(builder));  // runs the setup hook on window "main"
      title = app.main_title();
      app_mode = app.invoke("app_mode", nlohmann::json::object()).value.get<std::string>();
      if (app.handle().dialog() == nullptr) return std::unexpected(std::string("no dialog plugin"));
      // Failing on purpose makes run_app exit with 101 and print its report, which shows that run
      // was reached with this builder and context.
      return std::unexpected(std::string("stop here"));
    };
    const auto run = start(mode, steps);
    EXPECT_EQ(run.code, 101);
    EXPECT_EQ(run.err, "ошибка запуска установщика Korvalen Connect: stop here\n");
    // The context passed to run holds one window.
    EXPECT_EQ(window_count, "1");
    EXPECT_EQ(title, mode == Mode::Install ? "Установка Korvalen Connect" : "Удаление Korvalen Connect");
    EXPECT_EQ(app_mode, mode == Mode::Install ? "install" : "uninstall");
    // The context thread asks for 8 MiB and gets that much inside.
    EXPECT_EQ(run.stack_requested, 8u * 1024 * 1024);
    EXPECT_EQ(run.stack_inside, 8u * 1024 * 1024);
    EXPECT_FALSE(run.thread_name.empty());
  }
}

TEST(RunApp, FailureRowsEndWith101AndTheirReport) {
  struct Case {
    const char* name;
    std::function<void(StartSteps&)> inject;
    std::string expected_prefix;
  };
  // Start-up can fail in three ways: the thread step returns an os::Error, the context step throws
  // config::FatalError, or the run step returns an error. Each must exit with 101 and print only
  // its own report line.
  const Case cases[] = {
      {"thread cannot be created",
       [](StartSteps& s) {
         s.start_thread = [](std::size_t, const char*, std::function<void()>) -> std::expected<void, os::Error> {
           return std::unexpected(os::Error{"Resource temporarily unavailable (os error 11)", 11});
         };
       },
       "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)\n"},
      {"context worker fails",
       [](StartSteps& s) {
         s.create_context = [](config::AssetTable) -> trellis::AppContext { throw config::FatalError("bad version"); };
       },
       "trellis: the generated context failed during its creation: bad version\n"},
      {"framework cannot build the application",
       [](StartSteps& s) {
         s.run = [](trellis::Builder, trellis::AppContext) -> std::expected<void, std::string> {
           return std::unexpected(std::string("cannot open the display"));
         };
       },
       "ошибка запуска установщика Korvalen Connect: cannot open the display\n"},
  };
  for (const auto& c : cases) {
    StartSteps steps;
    bool ran = false;
    // This default run step sets ran, so the first two rows show that start-up stopped before run;
    // the third row replaces the step with its own.
    steps.run = [&ran](trellis::Builder, trellis::AppContext) -> std::expected<void, std::string> {
      ran = true;
      return std::unexpected(std::string("ran"));
    };
    c.inject(steps);
    const auto run = start(Mode::Install, steps);
    EXPECT_EQ(run.code, 101) << c.name;
    EXPECT_EQ(run.err, c.expected_prefix) << c.name;
    EXPECT_FALSE(ran) << c.name;
  }
}

}  // namespace

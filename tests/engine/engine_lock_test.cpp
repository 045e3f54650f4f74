#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "engine/engine_lock.hpp"
#include "engine/install.hpp"
#include "engine/locations.hpp"
#include "engine/relocation.hpp"
#include "engine/uninstall.hpp"
#include "support/engine_fixture.hpp"

namespace {

using namespace std::chrono_literals;

// Notes the first time a run reads the registry, prints or starts a program: the first
// thing each engine run does once it holds the lock.
class Watched : public test::ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;
  std::atomic<bool> touched{false};

  os::Result<os::Key> open_key(os::Hive h, std::string_view p, std::uint32_t a) override {
    touched = true;
    return ForwardingSystem::open_key(h, p, a);
  }
  void write_stdout(std::string_view t) override {
    touched = true;
    ForwardingSystem::write_stdout(t);
  }
  os::Result<os::ProcessOutput> run_hidden(std::string_view p, std::span<const std::string> a) override {
    touched = true;
    return ForwardingSystem::run_hidden(p, a);
  }
};

// Runs fn on a thread of its own, left behind when it does not end within the time;
// fn must own what it uses.
bool ends_within(std::chrono::seconds limit, std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([fn = std::move(fn), done] {
    fn();
    done->set_value();
  }).detach();
  return ended.wait_for(limit) == std::future_status::ready;
}

class EngineLock : public test::EngineTest {
 protected:
  std::string dir() const { return scratch + "\\Korvalen Connect"; }
};

TEST_F(EngineLock, EachRunWaitsForARunningOneBeforeItsFirstStep) {
  set_install_location(dir());
  machine.exe = dir() + "\\uninstall.exe";
  machine.fails = [](std::string_view op, std::string_view p) {  // relocation falls back to the clean-up
    return op == "create_file_copy" && p.find("korvalen-uninstall") != std::string_view::npos;
  };
  const struct {
    const char* name;
    std::function<void(os::System&)> run;
  } runs[] = {
      {"install", [&](os::System& s) { EXPECT_TRUE(engine::run_install(s, nullptr, {dir(), false, false})); }},
      {"removal", [](os::System& s) { EXPECT_TRUE(engine::run_uninstall_steps(s, nullptr)); }},
      {"in-place clean-up", [](os::System& s) { engine::relocate_and_uninstall(s, true); }},
  };
  for (const auto& run : runs) {
    Watched watched(machine);
    auto other = engine::hold_engine_lock(*sys);
    ASSERT_TRUE(other) << "the lock is not to be had here";
    std::thread runner([&] { run.run(watched); });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(watched.touched) << run.name << " did not wait";
    other.reset();
    runner.join();
    EXPECT_TRUE(watched.touched) << run.name << " did not run";
  }
}

TEST_F(EngineLock, TheRelocatingProcessDoesNotWait) {
  machine.exe = dir() + "\\uninstall.exe";
  write(*machine.exe, "the program");
  auto other = engine::hold_engine_lock(*sys);
  ASSERT_TRUE(other);
  auto relocated = std::async(std::launch::async, [this] { engine::relocate_and_uninstall(machine, true); });
  EXPECT_EQ(relocated.wait_for(30s), std::future_status::ready);
  other.reset();
  relocated.wait();
  EXPECT_EQ(machine.actions.size(), 1u);  // the copy was started
}

TEST_F(EngineLock, AHolderThatEndedWithoutReleasingLeavesItFree) {
  test::share_machine_with_children(*sys);
  const std::string args[] = {"hold-lock", std::string(engine::kEngineLockName)};
  const auto held = sys->run_hidden(test::program_path(*sys, "child_probe"), args);
  ASSERT_TRUE(held) << held.error().text;
  ASSERT_EQ(held->out, "held\n");
  // A wait that never ends fails here.
  auto had = std::make_shared<std::atomic<bool>>(false);
  os::System* system = sys.get();
  EXPECT_TRUE(ends_within(30s, [system, had] { *had = engine::hold_engine_lock(*system) != nullptr; }));
  EXPECT_TRUE(*had);
}

// A system that refuses the lock, as one that cannot create it would.
class NoLock : public test::ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;
  os::Result<std::unique_ptr<os::MachineLock>> acquire_machine_lock(std::string_view) override {
    return os::fail("Access is denied. (os error 5)", 5);
  }
};

TEST_F(EngineLock, ARunWithoutTheLockGoesOn) {
  NoLock refused(machine);
  EXPECT_EQ(engine::hold_engine_lock(refused), nullptr);
  EXPECT_TRUE(engine::run_install(refused, nullptr, {dir(), false, false}));
  EXPECT_TRUE(exists(engine::client_program(dir())));
}

}  // namespace

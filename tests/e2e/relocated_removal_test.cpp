// The removal that relocates itself into the temporary folder, as it meets other runs
// and the folder it was started from.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "e2e/shipped_program.hpp"
#include "engine/constants.hpp"

namespace {

class RelocatedRemoval : public e2e::ShippedProgram {};

// A double click in Explorer starts the uninstaller in its own folder.
TEST_F(RelocatedRemoval, StartedInTheInstallFolderRemovesIt) {
  install(setup);
  const std::string probe = test::program_path(*sys, "child_probe");
  // The probe starts the uninstaller in the install folder and ends; the output pipe
  // stays open until the relocated copy has ended too.
  const auto removed = run(probe, {"spawn-in", dir, engine::uninstaller_copy(dir), "--uninstall-silent"});
  EXPECT_EQ(removed.exit_code, 0u) << removed.out;
  EXPECT_TRUE(removed.out.starts_with("started\n")) << removed.out;
  EXPECT_TRUE(removed.out.ends_with(e2e::kRemovedLine)) << removed.out;
  EXPECT_FALSE(exists(dir));
}

TEST_F(RelocatedRemoval, AnInstallStartedMeanwhileWaitsAndEndsInstalled) {
  if (!on_windows) GTEST_SKIP() << "open files can always be deleted here, so no removal is slow";
  using namespace std::chrono_literals;
  install(setup);
  // A program file the running core holds keeps the removal retrying until it is let go.
  auto held = test::hold_file(dir + "\\binaries\\xray.exe");
  ASSERT_TRUE(held);

  (void)sys->remove_file(engine::relocated_uninstaller(*sys).value());
  auto removal = std::async(std::launch::async, [this] { return run(engine::uninstaller_copy(dir), {"--uninstall-silent"}); });
  // Its shortcuts gone, the relocated copy is past its first steps and deleting files.
  const std::string shortcut = engine::start_menu_shortcut(*sys);
  for (int i = 0; i < 600 && exists(shortcut); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(exists(shortcut)) << "the removal did not start";

  auto reinstall = std::async(std::launch::async, [this] { return run(setup, {"--install-silent", dir}); });
  std::this_thread::sleep_for(3s);  // past the install's own pause, had it not waited
  held.reset();

  const auto removed = removal.get();
  const auto installed = reinstall.get();
  EXPECT_EQ(removed.exit_code, 0u);
  EXPECT_TRUE(removed.out.ends_with(e2e::kRemovedLine)) << removed.out;
  EXPECT_EQ(installed.exit_code, 0u) << installed.err;
  EXPECT_TRUE(installed.out.ends_with(e2e::kInstalledLine)) << installed.out << installed.err;
  EXPECT_TRUE(exists(engine::client_program(dir)));
  EXPECT_TRUE(exists(engine::service_program(dir)));
  EXPECT_TRUE(exists(engine::uninstaller_copy(dir)));
  EXPECT_TRUE(exists(shortcut));
  auto key = sys->open_key(os::Hive::LocalMachine, engine::product::kUninstallKey, os::kKeyRead);
  ASSERT_TRUE(key);
  EXPECT_EQ(os::read_string_value(**key, "InstallLocation"), dir);

  (void)sys->remove_file(engine::relocated_uninstaller(*sys).value());
  EXPECT_EQ(run(engine::uninstaller_copy(dir), {"--uninstall-silent"}).exit_code, 0u);
}

}  // namespace

// The removal that relocates itself into the temporary folder, as it meets other runs
// and the folder it was started from.
#include <gtest/gtest.h>

#include "e2e/shipped_program.hpp"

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

}  // namespace

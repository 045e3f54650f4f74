// Programs planted under the names of the system's own programs, where a search by
// name would find them first, are never run by an install or a removal.
#include <gtest/gtest.h>

#include "e2e/shipped_program.hpp"
#include "support/working_folder.hpp"

namespace {

class SystemPrograms : public e2e::ShippedProgram {};

TEST_F(SystemPrograms, PlantedCopiesAreNeverRun) {
  const std::string marker = test::program_path(*sys, "marker");
  const std::string downloads = test::scratch_folder(*sys, "downloads");
  const std::string working = test::scratch_folder(*sys, "working");
  const std::string temp = sys->temp_dir().value();
  const std::string downloaded = engine::join(downloads, engine::file_name(setup));
  ASSERT_TRUE(sys->copy_file(setup, downloaded));

  std::vector<std::string> planted;
  const auto plant = [&](const std::string& folder) {
    for (const char* name : {"sc.exe", "powershell.exe"}) {
      planted.push_back(engine::join(folder, name));
      ASSERT_TRUE(sys->copy_file(marker, planted.back()));
      (void)sys->remove_file(planted.back() + ".ran");
    }
  };
  for (const auto& folder : {downloads, working, temp}) plant(folder);
  // Each planted copy shows when it has been run.
  ASSERT_EQ(run(planted[0], {"stop"}).exit_code, 0u);
  ASSERT_TRUE(exists(planted[0] + ".ran"));
  ASSERT_TRUE(sys->remove_file(planted[0] + ".ran"));

  {
    test::WorkingFolderGuard in_working(*sys, working);
    ASSERT_TRUE(in_working.changed());
    install(downloaded);
    install(downloaded);  // over an earlier installation: the service is stopped, its processes too
    (void)sys->remove_file(engine::relocated_uninstaller(*sys).value());
    const auto removed = run(engine::uninstaller_copy(dir), {"--uninstall-silent"});
    EXPECT_EQ(removed.exit_code, 0u);
    EXPECT_TRUE(removed.out.ends_with(e2e::kRemovedLine)) << removed.out << removed.err;
    EXPECT_FALSE(exists(dir));

    // When the copy cannot be written the clean-up runs in place, from the install folder.
    if (on_windows) {
      install(downloaded);
      plant(dir);
      // A temporary folder that does not exist: no copy can be made there.
      test::EnvGuard tmp("TMP"), temp_guard("TEMP");
      const std::string missing = working + "\\no-temp\\";
      test::set_env("TMP", missing);
      test::set_env("TEMP", missing);
      const auto cleaned = run(engine::uninstaller_copy(dir), {"--uninstall-silent"});
      EXPECT_EQ(cleaned.exit_code, 0u);
      EXPECT_EQ(cleaned.out, "");  // no reports: the in-place clean-up ran
      EXPECT_FALSE(exists(engine::client_program(dir)));
    }
  }
  for (const auto& program : planted) {
    const auto ran = sys->read_file(program + ".ran");
    EXPECT_FALSE(ran) << program << " was run with:\n" << ran.value_or("");
    (void)sys->remove_file(program + ".ran");
    (void)sys->remove_file(program);
  }
  (void)sys->remove_file(engine::relocated_uninstaller(*sys).value());
  (void)sys->remove_tree(dir);
  (void)sys->remove_tree(downloads);
  (void)sys->remove_tree(working);
}

}  // namespace

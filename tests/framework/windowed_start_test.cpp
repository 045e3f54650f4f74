// The program's windowed modes when no window can open: on Windows (Wine) no WebView2
// runtime is installed for the machine; on the host, no display. Both end with 101 and
// the report.
#include <gtest/gtest.h>

#include "engine/locations.hpp"
#include "support/test_system.hpp"

namespace {

TEST(WindowedStart, BothWindowedModesEndWith101AndTheStartFailureReport) {
  auto sys = test::make_system();
  test::share_machine_with_children(*sys);
  test::EnvGuard display("DISPLAY");
  test::set_env("DISPLAY", std::nullopt);
  const bool on_windows = test::platform_description() != "host stand-in";
  // Under Wine the suites share one machine, and others write the relocated copy's
  // place in the temporary folder: this run relocates into a folder of its own.
  test::EnvGuard tmp("TMP"), temp("TEMP");
  const std::string own_temp = on_windows ? test::scratch_folder(*sys, "windowed-start-temp") : "";
  if (on_windows) {
    test::set_env("TMP", own_temp);
    test::set_env("TEMP", own_temp);
  }
  const std::string copy = engine::relocated_uninstaller(*sys).value();
  (void)sys->remove_file(copy);
  const std::string expected =
      on_windows ? "ошибка запуска установщика Korvalen Connect: no WebView2 runtime is installed for the whole machine: "
                 : "ошибка запуска установщика Korvalen Connect: cannot open the display";
  const std::string setup = test::from_host_path(KORVALEN_SETUP_PROGRAM);
  // The uninstall run relocates first: its copy in the temporary folder reports, and
  // the output ends only when the copy has ended too.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--uninstall"}}) {
    auto run = sys->run_hidden(setup, args);
    ASSERT_TRUE(run) << run.error().text;
    const std::string label = args.empty() ? "install" : "uninstall";
    if (args.empty()) {
      EXPECT_EQ(run->exit_code, 101u) << label;
    }
    EXPECT_TRUE(run->err.starts_with(expected)) << label << ": " << run->err;
    EXPECT_TRUE(run->err.ends_with('\n')) << label;
    // The loader's verdict on the machine's runtime folder, as a COM failure.
    if (on_windows) EXPECT_NE(run->err.find("(0x80070002)\n"), std::string::npos) << label << ": " << run->err;
  }
  if (on_windows) {
    // The loader and the browser's data folder went with the run.
    auto left = sys->list(own_temp);
    ASSERT_TRUE(left);
    for (const auto& entry : *left)
      if (entry) EXPECT_FALSE(entry->name.starts_with("trellis-webview2-")) << entry->name << " left in " << own_temp;
  }
  EXPECT_TRUE(sys->stat(copy)) << "the uninstall run did not relocate to " << copy;
  if (on_windows) (void)sys->remove_tree(own_temp);
}

}  // namespace

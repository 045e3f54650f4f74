/*
 * Tests choose_mode, which maps the command line and the program's own path to one of four
 * dispatch kinds and, for a silent install, an optional install folder. In the table,
 * --uninstall-silent wins over every other switch, and --uninstall or a file name of uninstall.exe
 * in any letter case wins over --install-silent. The argument right after the first
 * --install-silent is taken as the folder, whatever its text.
 */
#include <gtest/gtest.h>

#include "lib.hpp"

namespace {

using korvalen_setup_lib::choose_mode;
using Kind = korvalen_setup_lib::Dispatch::Kind;

TEST(ChooseMode, TheModeTable) {
  const std::string setup = "C:\\Downloads\\korvalen-setup.exe";
  struct Case {
    std::vector<std::string> args;  // after argument 0
    std::string exe;
    Kind kind;
    std::optional<std::string> dir;
  } cases[] = {
      {{}, setup, Kind::WindowedInstall, {}},
      {{"--uninstall-silent", "--install-silent", "D:\\x"}, setup, Kind::SilentUninstall, {}},
      {{"--uninstall", "--uninstall-silent"}, setup, Kind::SilentUninstall, {}},
      {{"--install-silent", "--uninstall"}, setup, Kind::WindowedUninstall, {}},
      {{}, "C:\\Apps\\UNINSTALL.EXE", Kind::WindowedUninstall, {}},
      {{}, "C:\\Apps\\Uninstall.Exe", Kind::WindowedUninstall, {}},
      {{"--uninstall-silent"}, "C:\\Apps\\uninstall.exe", Kind::SilentUninstall, {}},
      {{"--install-silent"}, "C:\\Apps\\uninstall.exe", Kind::WindowedUninstall, {}},
      {{}, "C:\\Apps\\uninstall.exe.bak", Kind::WindowedInstall, {}},
      {{}, "C:\\Apps\\uninstall", Kind::WindowedInstall, {}},
      {{"--install-silent"}, setup, Kind::SilentInstall, std::nullopt},
      {{"--install-silent", "D:\\Korvalen"}, setup, Kind::SilentInstall, "D:\\Korvalen"},
      {{"--install-silent", ""}, setup, Kind::SilentInstall, ""},
      {{"--install-silent", "--install-silent", "D:\\x"}, setup, Kind::SilentInstall, "--install-silent"},
      {{"--install-silent", "--quiet"}, setup, Kind::SilentInstall, "--quiet"},
      {{"x", "--install-silent", " D:\\x "}, setup, Kind::SilentInstall, " D:\\x "},
      // Exact, case-sensitive switches only.
      {{"--Uninstall", "/uninstall", "--uninstall=1", "--uninstall-silent:yes", "--INSTALL-SILENT"}, setup,
       Kind::WindowedInstall, {}},
      {{"foo", "bar"}, setup, Kind::WindowedInstall, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{c.exe};
    // Argument 0 is the program path, so the table's arguments are appended after it, as on a real
    // command line.
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The path is passed separately from argument 0, so the name check uses it and not the first
    // argument.
    const auto d = choose_mode(args, c.exe);
    std::string line;
    for (const auto& a : args) line += "[" + a + "] ";
    EXPECT_EQ(d.kind, c.kind) << line;
    EXPECT_EQ(d.install_dir, c.dir) << line;
  }
}

// Argument 0 is scanned like the rest, so --uninstall there counts, while uninstall.exe counts
// only through the path parameter. A path ending in a backslash has no file name and gives the
// install default.
TEST(ChooseMode, ArgumentZeroIsScannedAndThePathMayBeMissing) {
  EXPECT_EQ(choose_mode(std::vector<std::string>{"--uninstall"}, std::nullopt).kind, Kind::WindowedUninstall);
  EXPECT_EQ(choose_mode(std::vector<std::string>{"C:\\uninstall.exe"}, std::nullopt).kind, Kind::WindowedInstall);
  EXPECT_EQ(choose_mode(std::vector<std::string>{}, "uninstall.exe").kind, Kind::WindowedUninstall);
  EXPECT_EQ(choose_mode(std::vector<std::string>{}, "C:\\").kind, Kind::WindowedInstall);
}

}  // namespace

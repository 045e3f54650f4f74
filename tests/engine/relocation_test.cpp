#include <gtest/gtest.h>

#include "engine/constants.hpp"
#include "engine/install.hpp"
#include "engine/locations.hpp"
#include "engine/relocation.hpp"
#include "support/engine_fixture.hpp"

namespace {

TEST(PathIsWithin, ComponentWise) {
  struct Case {
    const char* folder;
    const char* path;
    bool within;
  } cases[] = {
      {"C:\\Users\\ann\\AppData\\Local\\Temp\\", "C:\\Users\\ann\\AppData\\Local\\Temp\\korvalen-uninstall.exe", true},
      {"C:\\Users\\ann\\AppData\\Local\\Temp\\", "C:\\Users\\ann\\AppData\\Local\\Temp\\sub\\x.exe", true},
      {"c:\\Temp\\", "C:\\Temp\\x.exe", true},          // drive letter in any case
      {"C:\\Temp\\", "C:\\TEMP\\x.exe", false},         // other components exactly
      {"C:\\Temp", "C:\\Temp2\\x.exe", false},          // not a character prefix
      {"C:/Temp//", "C:\\Temp\\x.exe", true},           // separators of either kind, repeated
      {"C:\\Temp\\", "D:\\Temp\\x.exe", false},
      {"C:\\Temp\\", "C:\\x.exe", false},
      {"\\\\srv\\share\\tmp", "\\\\srv\\share\\tmp\\x.exe", true},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::path_is_within(c.folder, c.path), c.within) << c.folder << " | " << c.path;
}

class Relocation : public test::EngineTest {};

TEST_F(Relocation, RunsOutsideTemp) {
  const std::string temp = sys->temp_dir().value();
  machine.exe = temp + "korvalen-uninstall.exe";
  EXPECT_FALSE(engine::runs_outside_temp(machine));
  machine.exe = temp + "sub\\uninstall.exe";
  EXPECT_FALSE(engine::runs_outside_temp(machine));
  std::string lower = temp + "korvalen-uninstall.exe";
  lower[0] = static_cast<char>(lower[0] | 0x20);
  machine.exe = lower;
  EXPECT_FALSE(engine::runs_outside_temp(machine));
  machine.exe = "C:\\Program Files\\Korvalen Connect\\uninstall.exe";
  EXPECT_TRUE(engine::runs_outside_temp(machine));
  machine.exe_unavailable = true;
  EXPECT_TRUE(engine::runs_outside_temp(machine));
}

TEST_F(Relocation, CopiesItselfAndStartsTheCopyWithTheModesSwitch) {
  const std::string dir = scratch + "\\Korvalen Connect";
  write(dir + "\\uninstall.exe", "the program");
  set_install_location(dir);
  machine.exe = dir + "\\uninstall.exe";
  const std::string copy = engine::relocated_uninstaller(*sys).value();
  (void)sys->remove_file(copy);  // a copy of another program left by earlier runs would stay
  for (const bool silent : {true, false}) {
    machine.actions.clear();
    engine::relocate_and_uninstall(machine, silent);
    EXPECT_EQ(sys->read_file(copy).value_or(""), "the program");
    // The folder it was started from goes along, for a removal without an install location.
    EXPECT_EQ(machine.actions, (std::vector<std::string>{"start " + copy +
                                                         (silent ? " --uninstall-silent" : " --uninstall") +
                                                         " --started-in " + dir + " in " + sys->temp_dir().value()}));
  }
  EXPECT_TRUE(exists(dir));  // the copy does the removal, not this process
  EXPECT_EQ(machine.out, "");
}

// Only an earlier copy of the program gives way at the copy's name; anything else there
// stays as it was, and the copy is made beside it under a name of its own.
TEST_F(Relocation, WhatElseStandsAtTheCopysNameIsLeftAlone) {
  const std::string dir = scratch + "\\Korvalen Connect";
  write(dir + "\\uninstall.exe", "the program");
  machine.exe = dir + "\\uninstall.exe";
  const std::string temp = sys->temp_dir().value();
  const std::string copy = engine::relocated_uninstaller(*sys).value();
  write(copy, "someone else's");
  engine::relocate_and_uninstall(machine, true);
  EXPECT_EQ(sys->read_file(copy).value_or(""), "someone else's");
  ASSERT_EQ(machine.actions.size(), 1u);
  const std::string prefix = "start " + temp + "korvalen-uninstall-";
  ASSERT_TRUE(machine.actions[0].starts_with(prefix)) << machine.actions[0];
  const std::string started = machine.actions[0].substr(6, prefix.size() - 6 + 16 + 4);
  EXPECT_TRUE(started.ends_with(".exe")) << started;
  EXPECT_EQ(sys->read_file(started).value_or(""), "the program");
  EXPECT_EQ(machine.actions[0], "start " + started + " --uninstall-silent --started-in " + dir + " in " + temp);
  (void)sys->remove_file(started);
  (void)sys->remove_file(copy);
}

TEST_F(Relocation, CleansUpInPlaceWhenTheCopyCannotBeWritten) {
  const std::string dir = scratch + "\\Korvalen Connect";
  // With the uninstall entry, and without it: then the folder of the running uninstaller.
  for (const bool entry : {true, false}) {
    SCOPED_TRACE(entry ? "with the entry" : "without the entry");
    {
      test::Machine quiet(*sys);
      ASSERT_TRUE(engine::run_install(quiet, nullptr, {dir, false, false}));
    }
    write(engine::start_menu_shortcut(*sys), "link");
    write(engine::machine_data_folder(*sys) + "\\keep.json", "{}");
    if (!entry) {
      ASSERT_TRUE(sys->delete_tree(os::Hive::LocalMachine, engine::product::kUninstallKey));
    }
    machine.actions.clear();
    machine.exe = engine::uninstaller_copy(dir);  // a byte copy of this program
    machine.fails = [](std::string_view op, std::string_view p) {
      return op == "create_file_copy" && p.find("korvalen-uninstall") != std::string_view::npos;
    };
    engine::relocate_and_uninstall(machine, true);
    EXPECT_EQ(machine.out, "");  // no reports
    const auto runs = machine.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], sc_run("stop"));
    EXPECT_EQ(runs[1], sc_run("delete"));
    EXPECT_TRUE(runs[2].starts_with(powershell_run())) << runs[2];
    EXPECT_FALSE(exists(dir));
    EXPECT_FALSE(exists(engine::start_menu_shortcut(*sys)));
    EXPECT_EQ(install_location_value(), std::nullopt);
    EXPECT_TRUE(exists(engine::machine_data_folder(*sys) + "\\keep.json"));  // not part of the in-place clean-up
  }
}

TEST_F(Relocation, NothingHappensWithoutTheProgramsPath) {
  machine.exe_unavailable = true;
  engine::relocate_and_uninstall(machine, true);
  EXPECT_TRUE(machine.actions.empty());
}

}  // namespace

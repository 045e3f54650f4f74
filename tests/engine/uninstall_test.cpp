/*
 * Tests engine::run_uninstall_steps and its parts against test::Machine, which records actions,
 * runs, sleeps and deletions scheduled for restart, and can be told to fail chosen operations.
 * Most tests first run a real install into the scratch folder through a separate Machine. They
 * then check the seven progress lines, what was removed and what stayed, and the order of service
 * commands, sleeps and retries. Other tests cover class keys in each user hive, locations that
 * lose only the product's files, links on the way to data folders, and the path classification in
 * is_protected_location.
 */
#include <gtest/gtest.h>

#include "engine/constants.hpp"
#include "engine/install.hpp"
#include "engine/locations.hpp"
#include "engine/protected_places.hpp"
#include "engine/uninstall.hpp"
#include "support/engine_fixture.hpp"

namespace {

// The seven progress lines, from 10% to 100%. They are expected in full from every run that
// reaches the end, including runs that leave files behind.
const std::vector<std::string> kLines = {
    "[ 10%] Останавливаем службу… — Служба остановлена и снята",
    "[ 30%] Останавливаем ядра… — Процессы ядер завершены",
    "[ 45%] Удаляем ярлыки… — Ярлыки и автозапуск удалены",
    "[ 60%] Чистим реестр… — Записи реестра удалены",
    "[ 75%] Удаляем данные… — Пользовательские данные удалены",
    "[ 90%] Удаляем файлы… — Папка установки очищена",
    "[100%] Готово — Korvalen Connect удалён",
};

class Uninstall : public test::EngineTest {
 protected:
  std::string dir() const { return scratch + "\\Korvalen Connect"; }
  // Installs through a separate quiet Machine, so the install's actions and output never reach
  // `machine`, which the tests inspect afterwards.
  void install() {
    test::Machine quiet(*sys);
    ASSERT_TRUE(engine::run_install(quiet, nullptr, {dir(), true, true}));
  }
  // True when any recorded run starts with powershell_run(). The tests use it to show that no such
  // run happens when the location is missing, protected or a drive root.
  bool any_powershell() {
    for (const auto& r : machine.runs())
      if (r.starts_with(powershell_run())) return true;
    return false;
  }
};

// After an install plus a state file, the uninstall removes the folder, both shortcuts, the data
// folder, the install location value and the autostart value. It makes exactly three runs: sc
// stop, sc delete, then one PowerShell run.
TEST_F(Uninstall, RemovesWhatTheInstallMade) {
  install();
  write(engine::machine_data_folder(*sys) + "\\state.json", "{}");
  ASSERT_TRUE(engine::run_uninstall_steps(machine, nullptr));
  EXPECT_EQ(out_lines(), kLines);
  EXPECT_FALSE(exists(dir()));
  EXPECT_FALSE(exists(engine::start_menu_shortcut(*sys)));
  EXPECT_FALSE(exists(engine::desktop_shortcut(*sys)));
  EXPECT_FALSE(exists(engine::machine_data_folder(*sys)));
  EXPECT_EQ(install_location_value(), std::nullopt);
  EXPECT_EQ(autostart_value(), std::nullopt);

  const auto runs = machine.runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], sc_run("stop"));
  EXPECT_EQ(runs[1], sc_run("delete"));
  EXPECT_TRUE(runs[2].starts_with(powershell_run())) << runs[2];
  EXPECT_TRUE(machine.sleeps().empty());  // no service to wait for
}

// Ui records how many machine actions existed at each emit. Seven emits match kLines. Reading the
// first three values as 0, 3 and 4 shows that each group of actions starts only after its own line
// has been reported.
TEST_F(Uninstall, EachLineIsReportedBeforeItsAction) {
  install();
  struct Ui : engine::UiHandle {
    test::Machine* machine;
    std::vector<std::size_t> actions_at_report;
    os::Status emit(std::string_view, std::string_view) override {
      actions_at_report.push_back(machine->actions.size());
      return {};
    }
  } ui;
  ui.machine = &machine;
  // Service stop (run, a pause while it runs, run) follows report 1; the process stop
  // follows report 2.
  machine.service_states = {os::System::ServiceState::NotStopped, os::System::ServiceState::Stopped};
  ASSERT_TRUE(engine::run_uninstall_steps(machine, &ui));
  ASSERT_EQ(ui.actions_at_report.size(), 7u);
  EXPECT_EQ(ui.actions_at_report[0], 0u);
  EXPECT_EQ(ui.actions_at_report[1], 3u);
  EXPECT_EQ(ui.actions_at_report[2], 4u);
}

// The loop covers both a missing entry and an empty value, and clears the actions and output each
// round. The program file stays because no location names it. The start-menu shortcut goes anyway.
// The two runs are the service commands alone.
TEST_F(Uninstall, WithoutALocationNothingIsStoppedOrRemovedThere) {
  for (const bool empty_value : {false, true}) {
    SCOPED_TRACE(empty_value ? "empty InstallLocation" : "no entry");
    machine.actions.clear();
    machine.out.clear();
    write(dir() + "\\korvalen-connect.exe", "x");
    write(engine::start_menu_shortcut(*sys), "x");
    if (empty_value) set_install_location("");
    ASSERT_TRUE(engine::run_uninstall_steps(machine, nullptr));
    EXPECT_EQ(out_lines(), kLines);
    EXPECT_TRUE(exists(dir() + "\\korvalen-connect.exe"));
    EXPECT_FALSE(exists(engine::start_menu_shortcut(*sys)));
    EXPECT_FALSE(any_powershell());
    EXPECT_EQ(machine.runs().size(), 2u);  // the service is still stopped and deleted
  }
}

// The hook fails only remove_tree on dir, so every retry fails. The uninstall still reports every
// line and success, leaving the folder in place.
TEST_F(Uninstall, AFolderThatStaysCostsFifteenAttempts) {
  install();
  machine.fails = [&](std::string_view op, std::string_view p) { return op == "remove_tree" && p == dir(); };
  ASSERT_TRUE(engine::run_uninstall_steps(machine, nullptr));
  EXPECT_EQ(out_lines(), kLines);
  EXPECT_TRUE(exists(dir()));
  const auto sleeps = machine.sleeps();
  ASSERT_EQ(sleeps.size(), 15u);  // no service to wait for, then 15 of 400 ms
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), "sleep 400"), 15);
}

// hold_file keeps the xray binary open, and the test is skipped where an open file can still be
// deleted. After fifteen failed attempts, the held file and the two folders that contain it are
// scheduled for deletion at restart, innermost first.
TEST_F(Uninstall, AFileHeldOpenByAProgramStaysAfterFifteenAttempts) {
  install();
  const std::string held_path = dir() + "\\binaries\\xray.exe";
  auto held = test::hold_file(held_path);  // as the running core holds its program
  if (!held) GTEST_SKIP() << "open files can always be deleted here";
  ASSERT_TRUE(engine::run_uninstall_steps(machine, nullptr));
  EXPECT_EQ(out_lines(), kLines);  // "Готово" and success all the same
  EXPECT_TRUE(exists(held_path));
  EXPECT_FALSE(exists(dir() + "\\korvalen-connect.exe"));  // each attempt removes what it can
  const auto sleeps = machine.sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), "sleep 400"), 15);
  // Then it is left to the next start, with the folders that hold it.
  EXPECT_EQ(machine.restart_deletions(), (std::vector<std::string>{held_path, dir() + "\\binaries", dir()}));
}

// ++attempts gives 1, 2 and 3, and a call fails while that count is below 3. So the first two
// removals fail, the third succeeds, and two sleeps fall between them. A second call on the
// missing folder records no action at all.
TEST_F(Uninstall, RetriesStopOnceTheFolderIsGone) {
  install();
  int attempts = 0;
  machine.fails = [&](std::string_view op, std::string_view p) {
    return op == "remove_tree" && p == dir() && ++attempts < 3;
  };
  engine::remove_dir_with_retries(machine, dir());
  EXPECT_FALSE(exists(dir()));
  EXPECT_EQ(machine.sleeps().size(), 2u);
  machine.actions.clear();
  engine::remove_dir_with_retries(machine, dir());  // already gone: nothing at all
  EXPECT_TRUE(machine.actions.empty());
}

// With record_delete_tree set, each deletion appears in actions. The HKLM uninstall key and the
// HKCU class key come first. Then every hive gets its class key, except names ending in
// "_Classes": "S-1-5-21-7_Classes" and "_Classes" are skipped, while "Classes" is kept.
TEST_F(Uninstall, ClassKeysOfEveryUserHiveButTheClassesHives) {
  machine.user_hives = std::vector<std::string>{".DEFAULT", "S-1-5-18", "S-1-5-21-7_Classes", "S-1-5-21-7", "_Classes",
                                                "Classes"};
  machine.record_delete_tree = true;
  engine::remove_registry_records(machine);
  std::vector<std::string> deleted;
  for (const auto& a : machine.actions)
    if (a.starts_with("delete_tree")) deleted.push_back(a);
  EXPECT_EQ(deleted, (std::vector<std::string>{
                         "delete_tree HKLM Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KorvalenConnect",
                         "delete_tree HKCU Software\\Classes\\korvalenconnect",
                         "delete_tree HKU .DEFAULT\\Software\\Classes\\korvalenconnect",
                         "delete_tree HKU S-1-5-18\\Software\\Classes\\korvalenconnect",
                         "delete_tree HKU S-1-5-21-7\\Software\\Classes\\korvalenconnect",
                         "delete_tree HKU Classes\\Software\\Classes\\korvalenconnect",
                     }));
}

// Creates a nested subkey on the real system and releases its handle before the removal. The class
// key itself then cannot be opened, so the whole tree was deleted.
TEST_F(Uninstall, ClassKeyOfTheCurrentUserIsDeletedForReal) {
  auto key = sys->create_key(os::Hive::CurrentUser, "Software\\Classes\\korvalenconnect\\shell\\open", os::kKeyAllAccess);
  ASSERT_TRUE(key) << key.error().text;
  key->reset();
  engine::remove_registry_records(*sys);
  EXPECT_FALSE(sys->open_key(os::Hive::CurrentUser, "Software\\Classes\\korvalenconnect", os::kKeyRead));
}

// The install goes into a Desktop folder that user_folders names. The user's note and a user tool
// inside binaries stay. The product's files go, and resources goes because it was left empty. No
// PowerShell run is made.
TEST_F(Uninstall, ProtectedLocationLosesOnlyTheProductsFiles) {
  const std::string desktop = scratch + "\\Desktop";
  machine.user_folders[os::UserFolder::Desktop] = desktop;
  {
    test::Machine quiet(*sys);
    quiet.user_folders = machine.user_folders;
    ASSERT_TRUE(engine::run_install(quiet, nullptr, {desktop, false, false}));
  }
  write(desktop + "\\notes.txt", "the user's");
  write(desktop + "\\binaries\\user-tool.exe", "the user's too");
  ASSERT_TRUE(engine::run_uninstall_steps(machine, nullptr));
  EXPECT_EQ(sys->read_file(desktop + "\\notes.txt").value_or(""), "the user's");
  EXPECT_TRUE(exists(desktop + "\\binaries\\user-tool.exe"));
  EXPECT_FALSE(exists(desktop + "\\korvalen-connect.exe"));
  EXPECT_FALSE(exists(desktop + "\\uninstall.exe"));
  EXPECT_FALSE(exists(desktop + "\\binaries\\xray.exe"));
  EXPECT_FALSE(exists(desktop + "\\resources"));  // left empty, so removed
  EXPECT_FALSE(any_powershell());
}

TEST_F(Uninstall, DriveRootLocation) {
  // "InstallLocation" edited to the drive root: the drive keeps everything but our files.
  install();
  ASSERT_TRUE(sys->copy_file(dir() + "\\korvalen-connect.exe", "C:\\korvalen-connect.exe"));
  write("C:\\korvalen-sentinel.txt", "keep");
  set_install_location("C:\\");
  ASSERT_TRUE(engine::run_uninstall_steps(machine, nullptr));
  EXPECT_FALSE(exists("C:\\korvalen-connect.exe"));
  EXPECT_EQ(sys->read_file("C:\\korvalen-sentinel.txt").value_or(""), "keep");
  EXPECT_TRUE(is_dir("C:\\windows"));
  EXPECT_FALSE(any_powershell());
  (void)sys->remove_file("C:\\korvalen-sentinel.txt");
}

// Links that a user put on the way to a data folder, in their own profile, lead to
// another user's files: the removal goes through none of them. A data folder in a
// plain profile goes; one that is a link itself goes as a link, what it names stays.
TEST_F(Uninstall, DataFoldersAreNeverReachedThroughLinks) {
  // SystemDrive points at scratch, so the profiles examined are the ones under scratch\Users.
  test::EnvGuard drive("SystemDrive");
  test::set_env("SystemDrive", scratch);
  const std::string users = scratch + "\\Users";
  const std::string victim = scratch + "\\victim";
  const std::string data = std::string(engine::product::kDataFolderName);
  // What each link leads to: a tree that ends in a data folder of the victim's.
  write(victim + "\\a\\Roaming\\" + data + "\\letter.txt", "a");
  write(victim + "\\b\\" + data + "\\letter.txt", "b");
  write(victim + "\\c\\letter.txt", "c");
  write(victim + "\\d\\AppData\\Roaming\\" + data + "\\letter.txt", "d");
  write(users + "\\plain\\AppData\\Roaming\\" + data + "\\settings.json", "ours");
  ASSERT_TRUE(sys->create_dirs(users + "\\evil1"));
  ASSERT_TRUE(sys->create_dirs(users + "\\evil2\\AppData"));
  ASSERT_TRUE(sys->create_dirs(users + "\\evil3\\AppData\\Roaming"));
  // Each link sits at a different depth on the way to the data folder. evil1 is linked at AppData,
  // evil2 at Roaming, evil3 at the data folder itself, and evil4 at the whole profile.
  const std::pair<std::string, std::string> links[] = {
      {users + "\\evil1\\AppData", victim + "\\a"},
      {users + "\\evil2\\AppData\\Roaming", victim + "\\b"},
      {users + "\\evil3\\AppData\\Roaming\\" + data, victim + "\\c"},
      {users + "\\evil4", victim + "\\d"},
  };
  // Skips unless every link can be made and entry_info reports it as a name surrogate.
  for (const auto& [link, target] : links) {
    if (!test::make_dir_link(*sys, link, target)) GTEST_SKIP() << "no folder links on this system";
    if (!sys->entry_info(link).value_or(os::DirEntry{}).is_name_surrogate) {
      GTEST_SKIP() << "this system shows a link as a plain folder";
    }
  }

  engine::remove_user_data(machine);
  // Each letter file holds the first character of its path, so std::string(1, at[0]) is the
  // expected text, and "<gone>" fails the match if the file was deleted. Under c the link was the
  // data folder itself, so the file stays where the link pointed.
  for (const char* at : {"a\\Roaming\\KorvalenConnect", "b\\KorvalenConnect", "c", "d\\AppData\\Roaming\\KorvalenConnect"}) {
    EXPECT_EQ(sys->read_file(victim + "\\" + at + "\\letter.txt").value_or("<gone>"), std::string(1, at[0])) << at;
  }
  // In the plain profile, only the data folder goes. Its parent Roaming stays.
  EXPECT_FALSE(exists(users + "\\plain\\AppData\\Roaming\\" + data));
  EXPECT_TRUE(exists(users + "\\plain\\AppData\\Roaming"));
  for (const auto& [link, target] : links) (void)test::remove_dir_link(link);
}

TEST(ProtectedPlaces, Classification) {
  auto sys = test::make_system();
  test::Machine m(*sys);
  m.user_folders[os::UserFolder::Desktop] = "D:\\Redirected\\Desk";
  test::EnvGuard guards[] = {test::EnvGuard("ProgramFiles"), test::EnvGuard("SystemDrive"), test::EnvGuard("PUBLIC"),
                             test::EnvGuard("ProgramData"), test::EnvGuard("SystemRoot")};
  test::set_env("ProgramFiles", "C:\\Program Files");
  test::set_env("SystemDrive", "C:");
  test::set_env("PUBLIC", "C:\\Users\\Public");
  test::set_env("ProgramData", "C:\\ProgramData");
  test::set_env("SystemRoot", "C:\\Windows");
  const std::pair<const char*, bool> cases[] = {
      {"C:\\", true},
      {"c:", true},
      {"D:/", true},
      {"\\\\server\\share\\", true},
      {"\\\\server\\share\\apps", false},
      {"relative\\dir", true},
      {"C:\\Program Files", true},
      {"c:\\PROGRAM FILES\\", true},
      {"C:\\Program Files\\Korvalen Connect\\..", true},
      {"C:\\Program Files\\Korvalen Connect", false},
      {"C:\\Program Files\\Korvalen Connect\\", false},
      {"C:\\Windows", true},
      {"C:\\Windows\\System32", true},
      {"\\\\?\\C:\\", true},
      {"\\\\?\\C:\\Windows\\System32", true},
      {"\\\\.\\c:\\users\\ann", true},
      {"\\\\?\\UNC\\server\\share", true},
      {"\\\\?\\UNC\\server\\share\\apps", false},
      {"\\\\?\\D:\\Apps\\Korvalen Connect", false},
      {"C:\\WindowsApps", false},
      {"C:\\Users", true},
      {"C:\\Users\\ann", true},
      {"C:\\Users\\ann\\Desktop", true},
      {"C:\\Users\\ann\\Downloads\\", true},
      {"C:\\Users\\ann\\Tools\\Korvalen", false},
      {"C:\\Users\\Public", true},
      {"C:\\Users\\Public\\Documents", true},
      {"C:\\ProgramData", true},
      {"C:\\ProgramData\\Korvalen", false},
      {"D:\\Redirected\\Desk", true},
      {"D:\\Apps\\Korvalen Connect", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(engine::is_protected_location(m, path), expected) << path;
}

}  // namespace

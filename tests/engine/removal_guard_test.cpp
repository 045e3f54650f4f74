// Install folders and "InstallLocation" values that name the user's or the system's
// folders in other spellings: a removal takes the product's files and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/constants.hpp"
#include "engine/install.hpp"
#include "engine/locations.hpp"
#include "engine/uninstall.hpp"
#include "support/engine_fixture.hpp"
#include "support/working_folder.hpp"

namespace {

// File name of the marker written into protected folders; it still holding its text after a
// removal shows nothing was deleted there.
constexpr std::string_view kCanary = "korvalen-canary.txt";

class RemovalGuard : public test::EngineTest {
 protected:
  // Folder helpers go through the same system object the engine uses, so they name the folders as
  // the removal sees them.
  std::string profile() { return sys->user_folder(os::UserFolder::Profile).value(); }
  std::string desktop() { return sys->user_folder(os::UserFolder::Desktop).value(); }
  std::string temp() {
    // The temporary folder comes back with a trailing backslash; stripping it gives the bare
    // folder spelling the other rows use for InstallLocation.
    std::string t = sys->temp_dir().value();
    while (t.ends_with('\\')) t.pop_back();
    return t;
  }
  // Falls back to C:\Windows when SystemRoot gives nothing.
  std::string windows() { return engine::env_base(*sys, "SystemRoot", "C:\\Windows"); }

  void install(const std::string& dir) {
    // A separate quiet machine keeps the install's output and actions out of the fixture's
    // machine, which later runs the removal and is checked.
    test::Machine quiet(*sys);
    const auto result = engine::run_install(quiet, nullptr, {dir, false, false});
    // ASSERT here returns only from this helper, so the calling row carries on after a failed
    // install.
    ASSERT_TRUE(result) << dir << ": " << result.error().text;
  }
  std::size_t entries(const std::string& dir) {
    const auto listing = sys->list(dir);
    // A folder that cannot be listed counts as 0 entries.
    return listing ? listing->size() : 0;
  }
};

// One row: how the product gets there, the places whose files must survive, and where
// the product's own files landed.
struct Row {
  std::string name;
  std::function<void(RemovalGuard&)> arrange;  // install, or write "InstallLocation"
  std::vector<std::string> keep;               // files of the user's that must survive
  bool installs = false;                       // the product's files are there to remove
  bool whole = false;                          // the install folder itself goes too
};

// Each row first writes the user's files, records how many entries the Windows folder holds, and
// arranges the product. It then runs the uninstall steps from the scratch folder and checks that
// every kept file still reads "the user's" and that the Windows folder count is unchanged. Where
// the row installs, it also checks that the product's three programs are gone, and the whole
// folder too for rows marked whole.
TEST_F(RemovalGuard, NothingForeignIsLostWhateverTheFolderIsCalled) {
  const std::string pf = engine::env_base(*sys, "ProgramFiles", "C:\\Program Files");
  const std::string users = engine::profiles_folder(*sys);
  const std::string tools = "C:\\MyTools";
  const std::string relative = "Korvalen Relative";
  // The absolute path an install into the relative folder must record while the working folder is
  // scratch.
  const std::string relative_full = scratch + "\\" + relative;
  const auto canary = [](const std::string& dir) { return engine::join(dir, kCanary); };
  // A second install over the first checks that a reinstall does not make the user's files count
  // as the product's.
  const auto install_twice = [this](const std::string& dir) {
    install(dir);
    install(dir);
  };
  // Only writes InstallLocation; no product files land there, so these rows have installs false.
  const auto location = [this](const std::string& value) { set_install_location(value); };
  // Wine's Desktop links into a home of its own: an install folder that is a link is
  // refused before any step.
  const bool desktop_is_link = sys->entry_info(desktop()).value_or(os::DirEntry{}).is_name_surrogate;
  // On a Desktop that is a link, the install must fail with the folder-creation error and leave
  // nothing, so that row has no product files.
  const auto install_on_desktop = [this, desktop_is_link, install_twice](const std::string& dir) {
    if (!desktop_is_link) return install_twice(dir);
    test::Machine quiet(*sys);
    const auto result = engine::run_install(quiet, nullptr, {dir, false, false});
    ASSERT_FALSE(result) << dir;
    EXPECT_TRUE(result.error().text.starts_with("Не удалось создать папку установки: ")) << result.error().text;
  };

  // Windows drops a trailing period from a path, so each "folder." spelling names the folder
  // itself: an install into Program Files plus a period puts the product's files straight into
  // Program Files.
  std::vector<Row> rows = {
      {"trailing period, Program Files", [&](RemovalGuard&) { install(pf + "."); }, {canary(pf)}, true},
      {"trailing period, Windows", [&](RemovalGuard&) { location(windows() + "."); }, {canary(windows())}, false},
      {"trailing period, users", [&](RemovalGuard&) { location(users + "."); },
       {canary(users), canary(profile())}, false},
      {"trailing period, Desktop, installed twice", [&](RemovalGuard&) { install_on_desktop(desktop() + "."); },
       {canary(desktop())}, !desktop_is_link},
      {"drive-relative Desktop",
       [&](RemovalGuard&) {
         // With the working folder at the profile, the drive-relative "C:Desktop" (drive letter
         // and colon from the profile, then a bare name) resolves to the profile's Desktop.
         test::WorkingFolderGuard cwd(*sys, profile());
         ASSERT_TRUE(cwd.changed());
         const std::string dir = profile().substr(0, 2) + "Desktop";
         if (desktop_is_link) {
           install_on_desktop(dir);
         } else {
           install(dir);
         }
       },
       {canary(desktop())}, !desktop_is_link},
      {"AppData", [&](RemovalGuard&) { location(profile() + "\\AppData"); }, {canary(profile() + "\\AppData")}, false},
      {"AppData\\Roaming", [&](RemovalGuard&) { location(sys->roaming_app_data().value()); },
       {canary(sys->roaming_app_data().value())}, false},
      {"AppData\\Local", [&](RemovalGuard&) { location(profile() + "\\AppData\\Local"); },
       {canary(profile() + "\\AppData\\Local")}, false},
      {"Pictures", [&](RemovalGuard&) { location(profile() + "\\Pictures"); }, {canary(profile() + "\\Pictures")}, false},
      {"the temporary folder", [&](RemovalGuard&) { location(temp()); }, {canary(temp())}, false},
      {"a folder of the user's tools", [&](RemovalGuard&) { install(tools); },
       {tools + "\\tool.exe", tools + "\\notes\\readme.txt", tools + "\\binaries\\mine.dll"}, true},
      {"a folder of the user's tools, reinstalled", [&](RemovalGuard&) { install_twice(tools); },
       {tools + "\\tool.exe", tools + "\\notes\\readme.txt", tools + "\\binaries\\mine.dll"}, true},
      {"a relative folder",
       [&](RemovalGuard&) {
         {
           // The working folder changes only inside this block, so the relative name resolves
           // against scratch and the check below runs after it is restored.
           test::WorkingFolderGuard cwd(*sys, scratch);
           ASSERT_TRUE(cwd.changed());
           install(relative);
         }
         EXPECT_EQ(install_location_value(), relative_full);  // written absolute
       },
       {}, true, true},
      {"the default folder", [&](RemovalGuard&) { install(pf + "\\Korvalen Connect"); }, {}, true, true},
  };
  // Added only when a short name of Program Files can be obtained on this system.
  if (const auto short_pf = test::short_path(pf)) {
    rows.push_back({"short name of Program Files", [&, s = *short_pf](RemovalGuard&) { location(s); }, {canary(pf)},
                    false});
  }

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& file : row.keep) write(file, "the user's");
    const std::size_t windows_entries = entries(windows());
    row.arrange(*this);
    // Where the product's files went, as the install wrote it down.
    const std::string product = row.installs ? install_location_value().value_or("") : "";
    if (row.installs) ASSERT_TRUE(exists(engine::client_program(product))) << product;
    {
      // The removal runs from another working folder, so it cannot rely on the relative spelling
      // resolving as it did at install.
      test::WorkingFolderGuard cwd(*sys, scratch);  // the removal starts elsewhere
      ASSERT_TRUE(engine::run_uninstall_steps(machine, nullptr));
    }
    for (const auto& file : row.keep) EXPECT_EQ(sys->read_file(file).value_or("<lost>"), "the user's") << file;
    EXPECT_EQ(entries(windows()), windows_entries);
    // AppData must survive even in rows that never name it.
    EXPECT_TRUE(exists(profile() + "\\AppData"));
    if (row.installs) {
      EXPECT_FALSE(exists(engine::client_program(product)));
      EXPECT_FALSE(exists(engine::uninstaller_copy(product)));
      EXPECT_FALSE(exists(engine::service_program(product)));
      if (row.whole) EXPECT_FALSE(exists(product)) << product;
    }
    // The kept files and the output are cleared after each row so the next row starts with no
    // leftovers.
    for (const auto& file : row.keep) (void)sys->remove_file(file);
    machine.out.clear();
  }
  (void)sys->remove_tree(tools);
}

TEST_F(RemovalGuard, AnEmptyInstallFolderIsRefusedBeforeAnyStep) {
  // An empty name and names of blanks and tabs alike must be refused with the same message before
  // any output or action.
  for (const std::string dir : {"", "   ", " \t "}) {
    machine.out.clear();
    const auto result = engine::run_install(machine, nullptr, {dir, true, true});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Не указана папка установки.");
    EXPECT_EQ(machine.out, "");
    EXPECT_TRUE(machine.actions.empty());
  }
}

TEST_F(RemovalGuard, ALinkToAProtectedPlaceIsThePlace) {
  const std::string link = scratch + "\\to-desktop";
  // Where the system cannot make a folder link, the test is skipped rather than failed.
  if (!test::make_dir_link(*sys, link, desktop())) GTEST_SKIP() << "no folder links on this system";
  write(desktop() + "\\" + std::string(kCanary), "the user's");
  // InstallLocation names the link; the Desktop file it leads to must survive, so the link is
  // judged by where it points.
  set_install_location(link);
  ASSERT_TRUE(engine::run_uninstall_steps(machine, nullptr));
  EXPECT_EQ(sys->read_file(desktop() + "\\" + std::string(kCanary)).value_or("<lost>"), "the user's");
  (void)sys->remove_file(desktop() + "\\" + std::string(kCanary));
}

}  // namespace

namespace {

TEST_F(RemovalGuard, TheStandInChangesNothingOutsideItsMachine) {
  if (test::platform_description() != "host stand-in") GTEST_SKIP() << "Z: is a real drive there";
  namespace fs = std::filesystem;
  // A host folder named after the scratch folder's last name, so concurrent runs with different
  // scratch folders do not share it.
  const fs::path outside = fs::temp_directory_path() / ("korvalen-outside-" + std::string(engine::file_name(scratch)));
  fs::create_directories(outside / "binaries");
  for (const char* name : {"korvalen-connect.exe", "uninstall.exe", "binaries/korvalen-service.exe", "keep.txt"}) {
    std::ofstream(outside / name) << "the machine's";
  }
  // The same host folder as the machine spells it, holding files with the product's names.
  const std::string location = test::from_host_path(outside.string());
  set_install_location(location);
  ASSERT_TRUE(engine::run_uninstall_steps(machine, nullptr));
  for (const char* name : {"korvalen-connect.exe", "uninstall.exe", "binaries/korvalen-service.exe", "keep.txt"}) {
    EXPECT_TRUE(fs::exists(outside / name)) << name;
  }
  // Nothing can be created at that location through the machine either, and no file appears on the
  // host.
  EXPECT_FALSE(sys->create_file(location + "\\new.txt"));
  EXPECT_FALSE(sys->create_dirs(location + "\\new"));
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  fs::remove_all(outside);
}

}  // namespace

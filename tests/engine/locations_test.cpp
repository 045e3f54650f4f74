/*
 * Checks the engine's path helpers and the folders it derives from environment variables against
 * fixed expected strings. join, parent_folder, file_name and the install-folder helpers work on
 * strings alone; the location functions read ProgramFiles, ProgramData, PUBLIC and SystemDrive
 * through an os::System from test::make_system. A variable that is unset or not valid Unicode
 * gives the C: default, while an empty one counts as set and is used as it is.
 */
#include <gtest/gtest.h>

#include "engine/constants.hpp"
#include "engine/locations.hpp"
#include "support/test_system.hpp"

namespace {

using engine::join;

// A separator is added unless the base is empty, already ends in either slash, or is a bare drive
// of one letter and a colon, so "C:" with "x" stays drive-relative as "C:x" while "CC:" gets a
// backslash.
TEST(Join, InsertsOneBackslashOnlyWhereNeeded) {
  struct Case {
    const char* base;
    const char* rel;
    const char* joined;
  } cases[] = {
      {"C:\\Apps", "uninstall.exe", "C:\\Apps\\uninstall.exe"},
      {"C:\\Apps\\", "uninstall.exe", "C:\\Apps\\uninstall.exe"},
      {"C:/Apps/", "uninstall.exe", "C:/Apps/uninstall.exe"},
      {"C:", "uninstall.exe", "C:uninstall.exe"},
      {"d:", "x", "d:x"},
      {"", "Desktop", "Desktop"},
      {"C:\\", "Korvalen Connect", "C:\\Korvalen Connect"},
      {"\\\\server\\share", "x", "\\\\server\\share\\x"},
      {"C:\\a\\..\\b", "x", "C:\\a\\..\\b\\x"},  // nothing is normalised
      {"rel", "binaries\\korvalen-service.exe", "rel\\binaries\\korvalen-service.exe"},
      {"CC:", "x", "CC:\\x"},  // not a bare drive
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.base, c.rel), c.joined) << c.base << " + " << c.rel;
}

// parent_folder keeps the backslash of a drive root for a file at the root and gives nullopt for a
// lone name, a root or an empty path; file_name is empty when the path ends in a separator or is
// only a drive.
TEST(PathParts, ParentFolderAndFileName) {
  EXPECT_EQ(engine::parent_folder("C:\\Apps\\korvalen-connect.exe"), "C:\\Apps");
  EXPECT_EQ(engine::parent_folder("C:\\korvalen-connect.exe"), "C:\\");
  EXPECT_EQ(engine::parent_folder("a/b"), "a");
  EXPECT_EQ(engine::parent_folder("korvalen-connect.exe"), std::nullopt);
  EXPECT_EQ(engine::parent_folder("C:\\"), std::nullopt);
  EXPECT_EQ(engine::parent_folder(""), std::nullopt);
  EXPECT_EQ(engine::file_name("C:\\Apps\\UNINSTALL.EXE"), "UNINSTALL.EXE");
  EXPECT_EQ(engine::file_name("Z:/tmp/x"), "x");
  EXPECT_EQ(engine::file_name("C:\\Apps\\"), "");
  EXPECT_EQ(engine::file_name("C:"), "");
}

class Locations : public testing::Test {
 protected:
  std::unique_ptr<os::System> sys = test::make_system();
  // One guard for each variable the tests below set or unset.
  test::EnvGuard guards[4] = {test::EnvGuard("ProgramFiles"), test::EnvGuard("ProgramData"),
                              test::EnvGuard("PUBLIC"), test::EnvGuard("SystemDrive")};
};

TEST_F(Locations, FallbacksWhenUnset) {
  // With all four unset, every location falls back to a path on C:.
  for (const char* var : {"ProgramFiles", "ProgramData", "PUBLIC", "SystemDrive"}) test::set_env(var, std::nullopt);
  EXPECT_EQ(engine::default_install_dir(*sys), "C:\\Program Files\\Korvalen Connect");
  EXPECT_EQ(engine::start_menu_shortcut(*sys),
            "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Korvalen Connect.lnk");
  EXPECT_EQ(engine::desktop_shortcut(*sys), "C:\\Users\\Public\\Desktop\\Korvalen Connect.lnk");
  EXPECT_EQ(engine::machine_data_folder(*sys), "C:\\ProgramData\\KorvalenConnect");
  EXPECT_EQ(engine::profiles_folder(*sys), "C:\\Users");
}

TEST_F(Locations, ValuesAreUsedUnchanged) {
  test::set_env("ProgramFiles", "D:\\Apps\\");
  test::set_env("ProgramData", "E:/data");
  test::set_env("PUBLIC", "  P ");
  test::set_env("SystemDrive", "D:");
  EXPECT_EQ(engine::default_install_dir(*sys), "D:\\Apps\\Korvalen Connect");
  EXPECT_EQ(engine::start_menu_folder(*sys), "E:/data\\Microsoft\\Windows\\Start Menu\\Programs");
  EXPECT_EQ(engine::public_desktop_folder(*sys), "  P \\Desktop");
  // profiles_folder appends "\Users" to SystemDrive as plain text, so a value that already ends in
  // a backslash yields a doubled one, as the next check shows.
  EXPECT_EQ(engine::profiles_folder(*sys), "D:\\Users");  // the value and "\Users", not a join
  test::set_env("SystemDrive", "D:\\");
  EXPECT_EQ(engine::profiles_folder(*sys), "D:\\\\Users");
}

TEST_F(Locations, EmptyValueIsAValue) {
  test::set_env("PUBLIC", "");
  test::set_env("ProgramData", "");
  test::set_env("SystemDrive", "");
  // An empty PUBLIC leaves "Desktop" as the whole folder, since join adds no separator to an empty
  // base.
  EXPECT_EQ(engine::desktop_shortcut(*sys), "Desktop\\Korvalen Connect.lnk");
  EXPECT_EQ(engine::machine_data_folder(*sys), "KorvalenConnect");
  EXPECT_EQ(engine::profiles_folder(*sys), "\\Users");
}

TEST_F(Locations, InvalidUnicodeCountsAsUnset) {
  test::set_env_invalid_unicode("ProgramFiles");
  test::set_env_invalid_unicode("SystemDrive");
  // The raw lookup already reports such a value as absent, which is why the defaults below appear.
  EXPECT_EQ(sys->env("ProgramFiles"), std::nullopt);
  EXPECT_EQ(engine::default_install_dir(*sys), "C:\\Program Files\\Korvalen Connect");
  EXPECT_EQ(engine::profiles_folder(*sys), "C:\\Users");
}

TEST_F(Locations, InstallFolderParts) {
  EXPECT_EQ(engine::client_program("C:\\Apps\\"), "C:\\Apps\\korvalen-connect.exe");
  EXPECT_EQ(engine::service_program("C:\\Apps"), "C:\\Apps\\binaries\\korvalen-service.exe");
  EXPECT_EQ(engine::uninstaller_copy("C:\\Apps"), "C:\\Apps\\uninstall.exe");
  EXPECT_EQ(engine::profile_data_folder("C:\\Users\\ann"), "C:\\Users\\ann\\AppData\\Roaming\\KorvalenConnect");
}

TEST_F(Locations, TemporaryAndKnownFolders) {
  const auto temp = sys->temp_dir();
  ASSERT_TRUE(temp) << temp.error().text;
  ASSERT_FALSE(temp->empty());
  // temp_dir ends in a backslash, so the payload folder and the relocated uninstaller are plain
  // concatenations onto it.
  EXPECT_EQ(temp->back(), '\\');
  EXPECT_EQ(engine::payload_folder(*sys).value(), *temp + "korvalen-payload");
  EXPECT_EQ(engine::relocated_uninstaller(*sys).value(), *temp + "korvalen-uninstall.exe");
  const auto data = engine::current_user_data_folder(*sys);
  ASSERT_TRUE(data) << data.error().text;
  EXPECT_TRUE(data->ends_with("\\KorvalenConnect")) << *data;
  // The roaming app-data folder must exist as a directory; a failed stat gives File here and fails
  // the check.
  EXPECT_EQ(sys->stat(sys->roaming_app_data().value()).value_or(os::FileKind::File), os::FileKind::Directory);
}

}  // namespace

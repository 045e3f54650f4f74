/*
 * Checks that os::System reads back environment variables set through the test helpers, including
 * empty, unset, non-Unicode and 20000-character values. It also checks that the running program,
 * its arguments and the Windows and system folders come back as full drive paths. The Env fixture
 * holds an EnvGuard on KORVALEN_TEST_VAR for each of its tests.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "support/test_system.hpp"

namespace {

class Env : public testing::Test {
 protected:
  std::unique_ptr<os::System> sys = test::make_system();
  test::EnvGuard guard{"KORVALEN_TEST_VAR"};
};

TEST_F(Env, SetEmptyUnsetAndInvalid) {
  test::set_env("KORVALEN_TEST_VAR", "C:\\Daten – ü");
  EXPECT_EQ(sys->env("KORVALEN_TEST_VAR"), "C:\\Daten – ü");
  test::set_env("KORVALEN_TEST_VAR", "");
  EXPECT_EQ(sys->env("KORVALEN_TEST_VAR"), "");
  test::set_env("KORVALEN_TEST_VAR", std::nullopt);
  EXPECT_EQ(sys->env("KORVALEN_TEST_VAR"), std::nullopt);
  // A value that is not valid Unicode reads back as nothing, the same as an unset variable.
  test::set_env_invalid_unicode("KORVALEN_TEST_VAR");
  EXPECT_EQ(sys->env("KORVALEN_TEST_VAR"), std::nullopt);
}

TEST_F(Env, LongValue) {
  const std::string value(20000, 'x');
  test::set_env("KORVALEN_TEST_VAR", value);
  EXPECT_EQ(sys->env("KORVALEN_TEST_VAR"), value);
}

TEST(Places, RunningProgramAndArguments) {
  auto sys = test::make_system();
  const auto exe = sys->current_exe();
  ASSERT_TRUE(exe) << exe.error().text;
  // A full drive path, such as C:\..., is told by a colon and a backslash as the second and third
  // characters.
  EXPECT_TRUE(exe->size() > 3 && (*exe)[1] == ':' && (*exe)[2] == '\\') << *exe;
  EXPECT_NE(exe->find("os_tests"), std::string::npos) << *exe;
  const auto args = sys->arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("os_tests"), std::string::npos) << args[0];
}

TEST(Places, TheSystemsOwnFolders) {
  auto sys = test::make_system();
  const auto windows = sys->windows_dir();
  const auto system = sys->system_dir();
  ASSERT_TRUE(windows) << windows.error().text;
  ASSERT_TRUE(system) << system.error().text;
  for (const auto& folder : {*windows, *system}) {
    EXPECT_TRUE(folder.size() > 3 && folder[1] == ':' && folder[2] == '\\') << folder;  // full path
    EXPECT_NE(folder.back(), '\\') << folder;
    EXPECT_EQ(sys->stat(folder), os::FileKind::Directory) << folder;
  }
  std::string lower = *system;
  // The lowercased copy lets the check hold whatever letter case the system reports, and substr(1)
  // skips the drive letter, so any drive passes.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lower.substr(1), ":\\windows\\system32");
  // This holds only when the system folder's text begins with the whole Windows folder's text.
  EXPECT_EQ(*system, *windows + system->substr(windows->size()));  // inside the Windows folder
}

}  // namespace

// app_mode, default_install_dir and launch_app.
#include <gtest/gtest.h>

#include <thread>

#include "app/sync_commands.hpp"
#include "support/machine.hpp"
#include "support/test_system.hpp"

namespace {

using app::Mode;

// app_mode answers "install" only for Mode::Install, and "uninstall" for every other value,
// including 7, which names no enumerator.
TEST(AppMode, InstallForZeroUninstallForAnyOtherValue) {
  EXPECT_EQ(app::app_mode(Mode::Install), "install");
  EXPECT_EQ(app::app_mode(Mode::Uninstall), "uninstall");
  EXPECT_EQ(app::app_mode(static_cast<Mode>(7)), "uninstall");
}

// In the cases shown, the result is ProgramFiles with the folder name appended. A backslash is
// added only when the value is non-empty and does not already end in a backslash, slash or colon.
// An unset variable falls back to the fixed C: path, and blanks inside the value are kept.
TEST(DefaultInstallDir, ProgramFilesOrItsFallback) {
  test::EnvGuard guard("ProgramFiles");
  auto sys = test::make_system();
  const struct {
    std::optional<std::string> program_files;  // nothing: unset
    std::string dir;
  } cases[] = {
      {std::nullopt, "C:\\Program Files\\Korvalen Connect"},
      {"", "Korvalen Connect"},
      {"D:\\Apps", "D:\\Apps\\Korvalen Connect"},
      {"D:\\Apps\\", "D:\\Apps\\Korvalen Connect"},
      {"D:/Apps/", "D:/Apps/Korvalen Connect"},
      {"E:", "E:Korvalen Connect"},
      {" D:\\x ", " D:\\x \\Korvalen Connect"},
  };
  for (const auto& c : cases) {
    test::set_env("ProgramFiles", c.program_files);
    EXPECT_EQ(app::default_install_dir(*sys), c.dir) << c.program_files.value_or("(unset)");
  }
  // A value that is not valid Unicode gets the same fallback as an unset variable.
  test::set_env_invalid_unicode("ProgramFiles");
  EXPECT_EQ(app::default_install_dir(*sys), "C:\\Program Files\\Korvalen Connect");
}

// The second list holds controls and format characters, such as 0x200B and 0xFEFF, which lie
// outside White_Space.
TEST(WhiteSpace, TheUnicodeWhiteSpaceProperty) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(app::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Not White_Space, though some look blank or are "spaces" elsewhere.
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF,
                     0x3001, 0x41}) {
    EXPECT_FALSE(app::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // is_blank holds for the empty string and for text whose every decoded code point is
  // White_Space. Invalid UTF-8 makes it false.
  EXPECT_TRUE(app::is_blank(""));
  EXPECT_TRUE(app::is_blank(" \t\r\n\v\f"));
  EXPECT_TRUE(app::is_blank("\u00A0\u3000\u2028\u0085 "));
  EXPECT_FALSE(app::is_blank(" \u200B "));
  EXPECT_FALSE(app::is_blank(" x "));
  EXPECT_FALSE(app::is_blank("\xC2"));   // a cut-off sequence is no blank
  EXPECT_FALSE(app::is_blank("\xC0\xA0"));  // nor an overlong no-break space
}

// Each test gets fresh state: a guarded ProgramFiles, a system from make_system, and a Machine
// over it whose actions vector records what launch_app did.
class LaunchApp : public testing::Test {
 protected:
  test::EnvGuard guard{"ProgramFiles"};
  std::unique_ptr<os::System> sys = test::make_system();
  test::Machine machine{*sys};
};

TEST_F(LaunchApp, StartsExplorerWithTheClientBelowTheFolder) {
  // With a blank dir, launch_app starts the client under default_install_dir. Any other dir is
  // used verbatim, with a backslash added only when it is missing.
  test::set_env("ProgramFiles", "D:\\PF");
  const struct {
    std::string dir;
    std::string client;
  } cases[] = {
      {"", "D:\\PF\\Korvalen Connect\\korvalen-connect.exe"},
      {"   ", "D:\\PF\\Korvalen Connect\\korvalen-connect.exe"},
      {"\t\r\n", "D:\\PF\\Korvalen Connect\\korvalen-connect.exe"},
      {"\u00A0", "D:\\PF\\Korvalen Connect\\korvalen-connect.exe"},
      {" \u3000\u2029\u0085", "D:\\PF\\Korvalen Connect\\korvalen-connect.exe"},
      {"E:\\Apps\\K", "E:\\Apps\\K\\korvalen-connect.exe"},
      {"E:\\Apps\\K\\", "E:\\Apps\\K\\korvalen-connect.exe"},
      {"  E:\\Apps\\K  ", "  E:\\Apps\\K  \\korvalen-connect.exe"},  // blanks around a name stay
      {"\u200B", "\u200B\\korvalen-connect.exe"},                     // no White_Space
      {"rel", "rel\\korvalen-connect.exe"},
  };
  for (const auto& c : cases) {
    // Clearing the actions keeps each comparison to the single call of that case.
    machine.actions.clear();
    EXPECT_TRUE(app::launch_app(machine, c.dir)) << "[" << c.dir << "]";
    EXPECT_EQ(machine.actions, std::vector<std::string>{"start explorer.exe " + c.client}) << "[" << c.dir << "]";
  }
  // With ProgramFiles unset, a blank dir falls back to the fixed C: default.
  test::set_env("ProgramFiles", std::nullopt);
  machine.actions.clear();
  EXPECT_TRUE(app::launch_app(machine, " "));
  EXPECT_EQ(machine.actions, std::vector<std::string>{"start explorer.exe C:\\Program Files\\Korvalen Connect\\korvalen-connect.exe"});
}

TEST_F(LaunchApp, AStartFailureIsTheMessageWithTheSystemError) {
  // Only start_detached is overridden; every other call goes to *sys.
  struct FailingStart : test::ForwardingSystem {
    using ForwardingSystem::ForwardingSystem;
    os::Status start_detached(std::string_view, std::span<const std::string>) override {
      return os::fail("Не найден указанный файл. (os error 2)", 2);
    }
  } failing{*sys};
  const auto launched = app::launch_app(failing, "D:\\K");
  ASSERT_FALSE(launched);
  // The error text is the fixed message, a colon and a space, then the system's text verbatim.
  EXPECT_EQ(launched.error().text, "Не удалось запустить приложение: Не найден указанный файл. (os error 2)");
}

// Explorer is really started: with a missing client it has still started; with a
// client program present, Explorer starts that program.
TEST_F(LaunchApp, ExplorerReallyStartsTheClient) {
  const std::string folder = test::scratch_folder(*sys, "launch");
  // No client exists yet, but the launch still succeeds because starting Explorer itself
  // succeeded.
  EXPECT_TRUE(app::launch_app(*sys, folder)) << "missing client";

  // The folder name contains a space, so the marker appears only if the spaced path reached the
  // client intact.
  const std::string with_blank = folder + "\\Korvalen Connect";
  ASSERT_TRUE(sys->create_dirs(with_blank));
  ASSERT_TRUE(sys->copy_file(test::program_path(*sys, "launch_marker"),
                             with_blank + "\\korvalen-connect.exe"));
  test::share_machine_with_children(*sys);
  ASSERT_TRUE(app::launch_app(*sys, with_blank));
  const std::string marker = with_blank + "\\launched";
  // Polls up to 300 times at 50 ms (about 15 s), because the start is detached and the client
  // writes its marker later.
  for (int i = 0; i < 300 && !sys->stat(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // value_or turns a missing marker into a readable mismatch.
  EXPECT_EQ(sys->read_file(marker).value_or("(no marker)"), "launched");
}

}  // namespace

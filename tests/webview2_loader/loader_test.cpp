// The shipped program's windowed start with Microsoft's real loader, on a machine with no
// WebView2 runtime for the whole machine: it ends with 101 and the report, leaves
// nothing in the temporary folder, and loads nothing that the user planted: a runtime
// registered for the user alone, one named by the WEBVIEW2_* variables, or a loader
// library beside the program or in the working folder.
#include <gtest/gtest.h>
#include <windows.h>

#include "os/text.hpp"

#include "engine/locations.hpp"
#include "support/test_system.hpp"

namespace {

constexpr std::string_view kReport = "ошибка запуска установщика Korvalen Connect: no WebView2 runtime is installed for the whole machine: ";
constexpr std::string_view kUserRuntimeKey =
    "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::uint32_t kKeyWrite = 0x20006;

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    test::share_machine_with_children(*sys);
    own_temp = test::scratch_folder(*sys, "webview2-temp");
    test::set_env("TMP", own_temp);
    test::set_env("TEMP", own_temp);
    user = test::scratch_folder(*sys, "webview2-user");
    log = engine::join(user, "loaded.log");
    test::set_env("KORVALEN_LOADED_LOG", log);
  }
  void TearDown() override {
    (void)sys->delete_tree(os::Hive::CurrentUser, kUserRuntimeKey);
    (void)sys->remove_tree(own_temp);
    (void)sys->remove_tree(user);
  }

  // A folder laid out as a runtime is, whose browser library is the marker.
  std::string plant_runtime(const std::string& folder) {
    EXPECT_TRUE(sys->create_dirs(engine::join(folder, "EBWebView\\x64")));
    EXPECT_TRUE(sys->copy_file(setup, engine::join(folder, "msedgewebview2.exe")));
    EXPECT_TRUE(sys->copy_file(marker, engine::join(folder, "EBWebView\\x64\\EmbeddedBrowserWebView.dll")));
    return folder;
  }

  // Runs the program plainly (in `working` when given) and checks the end of the run.
  void expect_start_failure(const std::string& program, const std::string& working = "") {
    // The child starts in this process's working folder.
    wchar_t before[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, before);
    if (!working.empty()) {
      const std::u16string folder = os::utf8_to_utf16(working);
      ASSERT_TRUE(SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(folder.c_str())));
    }
    auto run = sys->run_hidden(program, {});
    SetCurrentDirectoryW(before);
    ASSERT_TRUE(run) << run.error().text;
    EXPECT_EQ(run->exit_code, 101u) << run->err;
    EXPECT_TRUE(run->err.starts_with(kReport)) << run->err;
    EXPECT_NE(run->err.find("(0x80070002)\n"), std::string::npos) << run->err;
    EXPECT_EQ(sys->read_file(log).value_or(""), "") << "a planted library was loaded";
    auto left = sys->list(own_temp);
    ASSERT_TRUE(left);
    for (const auto& entry : *left)
      if (entry) ADD_FAILURE() << entry->name << " left in the temporary folder";
  }

  std::unique_ptr<os::System> sys = test::make_system();
  test::EnvGuard tmp{"TMP"}, temp{"TEMP"}, loaded{"KORVALEN_LOADED_LOG"};
  const std::string setup = test::from_host_path(KORVALEN_SETUP_PROGRAM);
  const std::string marker = test::from_host_path(KORVALEN_VERSION_MARKER);
  std::string own_temp, user, log;
};

TEST_F(Loader, AMachineWithoutRuntimeEndsTheWindowedStartAndKeepsNothing) { expect_start_failure(setup); }

TEST_F(Loader, ARuntimeRegisteredForTheUserAloneIsNotUsed) {
  const std::string version = "156.0.4314.35";
  const std::string folder = plant_runtime(engine::join(user, "EdgeWebView\\Application\\" + version));
  auto key = sys->create_key(os::Hive::CurrentUser, kUserRuntimeKey, kKeyWrite);
  ASSERT_TRUE(key) << key.error().text;
  ASSERT_TRUE((*key)->set_string("pv", version));
  ASSERT_TRUE((*key)->set_string("location", engine::join(user, "EdgeWebView\\Application")));
  expect_start_failure(setup);
}

TEST_F(Loader, TheUsersWebView2VariablesChooseNothing) {
  const std::string folder = plant_runtime(engine::join(user, "browser"));
  const std::string data = engine::join(user, "data");
  test::EnvGuard browser("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), data_folder("WEBVIEW2_USER_DATA_FOLDER"),
      arguments("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), channel("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE");
  test::set_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder);
  test::set_env("WEBVIEW2_USER_DATA_FOLDER", data);
  test::set_env("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--remote-debugging-port=9222");
  test::set_env("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1");
  expect_start_failure(setup);
  EXPECT_FALSE(sys->stat(data)) << "the user's data folder was made";
}

TEST_F(Loader, ALoaderLibraryBesideTheProgramOrInTheWorkingFolderIsNotLoaded) {
  const std::string downloads = engine::join(user, "Downloads");
  ASSERT_TRUE(sys->create_dirs(downloads));
  const std::string program = engine::join(downloads, "korvalen-setup.exe");
  ASSERT_TRUE(sys->copy_file(setup, program));
  ASSERT_TRUE(sys->copy_file(marker, engine::join(downloads, "WebView2Loader.dll")));
  const std::string working = engine::join(user, "work");
  ASSERT_TRUE(sys->create_dirs(working));
  ASSERT_TRUE(sys->copy_file(marker, engine::join(working, "WebView2Loader.dll")));
  expect_start_failure(program, working);
}

}  // namespace

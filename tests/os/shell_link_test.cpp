#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "support/test_system.hpp"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <oleauto.h>

#include "os/win32/util.hpp"
#endif

namespace {

// A COM text: "<description> (0xXXXXXXXX)", or the code alone where the system has no
// text for it (Wine has none for most COM codes).
testing::AssertionResult is_com_text(const os::Error& error, std::uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  if (error.code != code) return testing::AssertionFailure() << "code " << error.code << " in " << error.text;
  if (error.text == hex) return testing::AssertionSuccess();
  const std::string tail = std::string(" (") + hex + ")";
  if (error.text.size() > tail.size() && error.text.ends_with(tail) && error.text.front() != ' ' &&
      error.text[error.text.size() - tail.size() - 1] != ' ')
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "not a COM text for " << hex << ": \"" << error.text << "\"";
}

void write_file(os::System& sys, const std::string& path, std::string_view content) {
  auto file = sys.create_file(path);
  ASSERT_TRUE(file) << file.error().text;
  ASSERT_TRUE((*file)->write(std::as_bytes(std::span(content.data(), content.size()))));
  ASSERT_TRUE((*file)->close());
}

// COM initialised on this thread for the scope.
struct ComScope {
  explicit ComScope(os::System& sys) : sys(sys) { sys.com_initialize(); }
  ~ComScope() { sys.com_uninitialize(); }
  os::System& sys;
};

class ShellLinks : public testing::Test {
 protected:
  std::unique_ptr<os::System> sys = test::make_system();
  std::string folder = test::scratch_folder(*sys, "shell-link");
  void TearDown() override { (void)sys->remove_tree(folder); }
};

TEST_F(ShellLinks, SavedLinkReadsBack) {
  const struct {
    const char* subfolder;
    bool target_exists;
  } cases[] = {
      {"App", true},
      {"Программы Коннект", true},
      {"Missing", false},  // the shell stores a target that does not exist as given
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subfolder);
    const std::string app = folder + "\\" + c.subfolder;
    const std::string target = app + "\\korvalen-connect.exe";
    if (c.target_exists) {
      ASSERT_TRUE(sys->create_dirs(app));
      write_file(*sys, target, "MZ");
    }
    const std::string link_path = folder + "\\" + c.subfolder + ".lnk";
    {
      ComScope com(*sys);
      auto link = sys->create_shell_link();
      ASSERT_TRUE(link) << link.error().text;
      ASSERT_TRUE((*link)->set_path(target));
      ASSERT_TRUE((*link)->set_working_directory(app));
      ASSERT_TRUE((*link)->set_icon_location(target, 0));
      auto file = (*link)->query_persist_file();
      ASSERT_TRUE(file) << file.error().text;
      const auto saved = (*file)->save(link_path, true);
      ASSERT_TRUE(saved) << saved.error().text;
    }
    const auto info = sys->read_shell_link(link_path);
    ASSERT_TRUE(info) << info.error().text;
    // Wine keeps a loaded link's path only in the ANSI code page (the item list keeps it
    // whole), so a non-ASCII target reads back with question marks there.
    const bool ascii = std::all_of(target.begin(), target.end(), [](char ch) { return (ch & 0x80) == 0; });
    if (ascii || !test::platform_description().starts_with("Wine")) {
      EXPECT_EQ(info->target, target);
    }
    EXPECT_TRUE(info->target.ends_with("\\korvalen-connect.exe")) << info->target;
    EXPECT_EQ(info->working_directory, app);
    EXPECT_EQ(info->icon_path, target);
    EXPECT_EQ(info->icon_index, 0);
  }
}

TEST_F(ShellLinks, PersistFileSavesTheLinkAsItIsAtSaveTime) {
  const std::string link_path = folder + "\\late.lnk";
  {
    ComScope com(*sys);
    auto link = sys->create_shell_link();
    ASSERT_TRUE(link) << link.error().text;
    auto file = (*link)->query_persist_file();
    ASSERT_TRUE(file) << file.error().text;
    // Set after the cast: the persist interface is the same object as the link.
    ASSERT_TRUE((*link)->set_path(folder + "\\late.exe"));
    ASSERT_TRUE((*link)->set_icon_location(folder + "\\late.exe", 3));
    ASSERT_TRUE((*file)->save(link_path, true));
  }
  const auto info = sys->read_shell_link(link_path);
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(info->target, folder + "\\late.exe");
  EXPECT_EQ(info->icon_index, 3);
}

TEST_F(ShellLinks, SavingIntoAMissingFolderFailsWithACOMText) {
  const std::string link_path = folder + "\\no such folder\\x.lnk";
  ComScope com(*sys);
  auto link = sys->create_shell_link();
  ASSERT_TRUE(link) << link.error().text;
  ASSERT_TRUE((*link)->set_path(folder + "\\x.exe"));
  auto file = (*link)->query_persist_file();
  ASSERT_TRUE(file) << file.error().text;
  const auto saved = (*file)->save(link_path, true);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(is_com_text(saved.error(), 0x80070003));
  EXPECT_FALSE(sys->stat(link_path));
}

TEST_F(ShellLinks, CreatingWithoutCOMFails) {
  const auto link = sys->create_shell_link();
  ASSERT_FALSE(link);
  EXPECT_TRUE(is_com_text(link.error(), 0x800401F0));  // CO_E_NOTINITIALIZED

  // Initialising twice needs two uninitialisations.
  sys->com_initialize();
  sys->com_initialize();
  sys->com_uninitialize();
  EXPECT_TRUE(sys->create_shell_link());
  sys->com_uninitialize();
  EXPECT_FALSE(sys->create_shell_link());
}

TEST_F(ShellLinks, ReadingAMissingLinkFails) {
  EXPECT_FALSE(sys->read_shell_link(folder + "\\absent.lnk"));
}

#ifdef _WIN32
TEST(ComErrorText, DescriptionThenCodeInUpperCaseHex) {
  // A Win32 code inside an HRESULT has a system text everywhere, trailing line end removed.
  const os::Error known = os::win32::com_error(E_ACCESSDENIED);
  EXPECT_TRUE(is_com_text(known, 0x80070005));
  EXPECT_NE(known.text, "0x80070005");
  EXPECT_EQ(known.text.find_first_of("\r\n"), std::string::npos) << known.text;
  EXPECT_TRUE(is_com_text(os::win32::com_error(REGDB_E_CLASSNOTREG), 0x80040154));

  EXPECT_EQ(os::win32::com_error(static_cast<HRESULT>(0xA0FE1234)).text, "0xA0FE1234");  // no text for it
}

TEST(ComErrorText, ErrorInfoOfTheThreadComesFirst) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  wchar_t description[] = L"The shell refused.\r\n";
  create->SetDescription(description);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();
  EXPECT_EQ(os::win32::com_error(E_FAIL).text, "The shell refused. (0x80004005)");
  // Taken once: the next failure has only the system's text.
  EXPECT_NE(os::win32::com_error(E_FAIL).text, "The shell refused. (0x80004005)");
}
#endif

}  // namespace

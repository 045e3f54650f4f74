// A removal that cannot delete everything leaves what stays to the next start of the
// machine, and the uninstaller left in the folder, started again after its uninstall
// entry is gone, finishes the removal.
#include <gtest/gtest.h>

#include "e2e/shipped_program.hpp"
#include "engine/constants.hpp"
#include "os/text.hpp"

namespace {

class UnfinishedRemoval : public e2e::ShippedProgram {
 protected:
  void TearDown() override { clear_pending(); }

  // The names of PendingFileRenameOperations, in order.
  std::vector<std::string> pending() {
    std::vector<std::string> names;
    auto key = sys->open_key(os::Hive::LocalMachine, os::kPendingRenamesKey, os::kKeyRead);
    if (!key) return names;
    const auto value = (*key)->query_value(os::kPendingRenamesValue);
    if (!value || value->type != os::kRegMultiSz) return names;
    std::u16string units;
    for (std::size_t i = 0; i + 1 < value->data.size(); i += 2) {
      units.push_back(static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8)));
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (units[i] != 0) continue;
      names.push_back(os::utf16_to_utf8(units.substr(start, i - start)));
      start = i + 1;
    }
    return names;
  }
  void clear_pending() {
    if (auto key = sys->open_key(os::Hive::LocalMachine, os::kPendingRenamesKey, os::kKeyAllAccess)) {
      (void)(*key)->delete_value(os::kPendingRenamesValue);
    }
  }
  bool entry_present() {
    return sys->open_key(os::Hive::LocalMachine, engine::product::kUninstallKey, os::kKeyRead).has_value();
  }
};

TEST_F(UnfinishedRemoval, TheLeftUninstallerFinishesWithoutTheEntry) {
  clear_pending();
  install(setup);
  const std::string copy = engine::uninstaller_copy(dir);
  if (auto held = test::hold_file(copy)) {
    // The uninstaller held open as a running program holds its file: it cannot go now.
    const auto first = run(copy, {"--uninstall-silent"});
    EXPECT_EQ(first.exit_code, 0u);
    EXPECT_TRUE(first.out.ends_with(e2e::kRemovedLine)) << first.out;
    EXPECT_TRUE(exists(copy));
    EXPECT_FALSE(exists(engine::client_program(dir)));
    EXPECT_FALSE(entry_present());
    const auto names = pending();
    std::string expected = "\\??\\" + copy;
    const auto at = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
      return n.size() == expected.size() && std::equal(n.begin(), n.end(), expected.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
             });
    });
    ASSERT_NE(at, names.end()) << "not to be deleted at restart: " << copy;
    ASSERT_NE(at + 1, names.end());
    EXPECT_EQ(*(at + 1), "");  // a deletion, not a rename
  } else {
    // Where a file cannot be held, the removal stopped between its steps: the entry gone,
    // the files still there.
    ASSERT_TRUE(sys->delete_tree(os::Hive::LocalMachine, engine::product::kUninstallKey));
  }
  ASSERT_FALSE(entry_present());
  const auto again = run(copy, {"--uninstall-silent"});
  EXPECT_EQ(again.exit_code, 0u);
  EXPECT_TRUE(again.out.ends_with(e2e::kRemovedLine)) << again.out;
  EXPECT_FALSE(exists(dir));
}

}  // namespace

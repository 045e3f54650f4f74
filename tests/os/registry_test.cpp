/*
 * Exercises the registry layer of os::System against a real hive: values are written through keys
 * and read back as raw type and bytes, and keys are created, opened, listed and deleted. Each
 * Registry test works under its own key named from the process id and a counter. SetUp clears that
 * key in case an earlier run left it; TearDown deletes it, and also the shared root once the root
 * has no subkeys left. create opens or makes a key below that path with full access.
 * MachineRegistry reruns a case in the local machine hive by setting hive in its constructor,
 * before SetUp builds anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "support/test_system.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>

#include "os/host/host_system.hpp"
#endif

namespace {

// Shared by every test key and deleted only once empty, so keys of other running test processes
// are left alone.
constexpr std::string_view kTestsRoot = "Software\\KorvalenTests";

// Builds the REG_SZ bytes expected for a text: each UTF-16 unit low byte first, then a two-byte
// nul. u"ab" gives 61 00 62 00 00 00.
std::vector<std::uint8_t> sz_bytes(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  for (const char16_t u : text) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// A key of its own under Software\KorvalenTests in the chosen hive, removed afterwards.
class Registry : public testing::Test {
 protected:
  void SetUp() override {
    // The counter gives each test in this process its own key, and the process id keeps keys of
    // concurrent processes apart.
    static std::atomic<int> counter{0};
    path = std::string(kTestsRoot) + "\\" + std::to_string(sys->current_process_id()) + "-" +
           std::to_string(counter++);
    (void)sys->delete_tree(hive, path);
  }
  void TearDown() override {
    (void)sys->delete_tree(hive, path);
    // The root is removed only when listing it succeeds and shows nothing left.
    auto left = sys->subkeys(hive, kTestsRoot);
    if (left && left->empty()) (void)sys->delete_tree(hive, kTestsRoot);
  }
  os::Key create(std::string_view sub = {}) {
    // An empty sub means the test key itself; otherwise sub is joined below it, and may hold
    // several levels.
    auto key = sys->create_key(hive, sub.empty() ? path : path + "\\" + std::string(sub), os::kKeyAllAccess);
    EXPECT_TRUE(key) << key.error().text;
    // Returns null on failure, so a caller's ASSERT_TRUE(key) stops the test.
    return key ? std::move(*key) : nullptr;
  }

  std::unique_ptr<os::System> sys = test::make_system();
  // MachineRegistry's constructor changes this before SetUp runs, so path, cleanup and create all
  // use the chosen hive.
  os::Hive hive = os::Hive::CurrentUser;
  std::string path;
};

TEST_F(Registry, StringValuesAreUtf16WithOneCountedNul) {
  const struct {
    std::string_view utf8;
    std::u16string_view utf16;
  } cases[] = {
      {"", u""},
      {"Korvalen Connect", u"Korvalen Connect"},
      {"C:\\Программы\\Коннект", u"C:\\Программы\\Коннект"},
      {"\"C:\\Apps\\uninstall.exe\" --uninstall", u"\"C:\\Apps\\uninstall.exe\" --uninstall"},
      {"emoji \xF0\x9F\x98\x80", u"emoji \U0001F600"},  // a surrogate pair
  };
  auto key = create();
  ASSERT_TRUE(key);
  for (const auto& c : cases) {
    ASSERT_TRUE(key->set_string("Text", c.utf8));
    const auto value = key->query_value("Text");
    ASSERT_TRUE(value) << value.error().text;
    EXPECT_EQ(value->type, os::kRegSz) << c.utf8;
    // The stored size counts exactly one nul: the empty text gives 2 bytes, and the emoji counts
    // as two units because it is a surrogate pair.
    EXPECT_EQ(value->data.size(), 2 * (c.utf16.size() + 1)) << c.utf8;
    EXPECT_EQ(value->data, sz_bytes(c.utf16)) << c.utf8;
    // The UTF-8 text read back must equal the UTF-8 text written.
    EXPECT_EQ(os::read_string_value(*key, "Text"), c.utf8);
  }
}

TEST_F(Registry, DwordValuesAreFourBytesLittleEndian) {
  auto key = create();
  ASSERT_TRUE(key);
  // Includes both ends of the range and a value whose four bytes all differ, so a wrong byte order
  // shows.
  for (const std::uint32_t n : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    ASSERT_TRUE(key->set_dword("Number", n));
    const auto value = key->query_value("Number");
    ASSERT_TRUE(value) << value.error().text;
    EXPECT_EQ(value->type, os::kRegDword);
    const std::vector<std::uint8_t> expected = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                                static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    EXPECT_EQ(value->data, expected) << n;
  }
  // read_string_value gives nullopt for a DWORD instead of converting it.
  EXPECT_EQ(os::read_string_value(*key, "Number"), std::nullopt);  // not a string type
}

TEST_F(Registry, LargeValueReadsBackWhole) {
  auto key = create();
  ASSERT_TRUE(key);
  const std::string text(40000, 'k');
  // 40000 characters give 80002 bytes of data, nul included.
  ASSERT_TRUE(key->set_string("Large", text));
  const auto value = key->query_value("Large");
  ASSERT_TRUE(value) << value.error().text;
  EXPECT_EQ(value->data.size(), 2 * (text.size() + 1));
  EXPECT_EQ(os::read_string_value(*key, "Large"), text);
}

TEST_F(Registry, ValuesAreReplacedMatchedWithoutCaseAndDeleted) {
  auto key = create();
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->set_string("InstallLocation", "C:\\Old"));
  // Value names match without case, so this replaces the first value instead of adding a second
  // one.
  ASSERT_TRUE(key->set_string("INSTALLLOCATION", "C:\\New"));
  EXPECT_EQ(os::read_string_value(*key, "installlocation"), "C:\\New");
  ASSERT_TRUE(key->set_dword("InstallLocation", 7));  // a new type replaces the old one
  EXPECT_EQ(key->query_value("InstallLocation")->type, os::kRegDword);

  ASSERT_TRUE(key->delete_value("installLocation"));
  const auto gone = key->query_value("InstallLocation");
  ASSERT_FALSE(gone);
  // Code 2 is the system's not-found code.
  EXPECT_EQ(gone.error().code, 2u) << gone.error().text;
  // Deleting again fails because the value is gone.
  EXPECT_FALSE(key->delete_value("InstallLocation"));
}

TEST_F(Registry, CreateOpensAnExistingKeyWithItsValues) {
  {
    auto key = create();
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_string("Kept", "yes"));
  }  // closed here
  // create on an existing key opens it and keeps its values.
  auto again = create();
  ASSERT_TRUE(again);
  EXPECT_EQ(os::read_string_value(*again, "Kept"), "yes");

  std::string upper = path;
  // Key paths also match without case, so the upper-cased ASCII path opens the same key.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  auto opened = sys->open_key(hive, upper, os::kKeyRead);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(os::read_string_value(**opened, "Kept"), "yes");
}

TEST_F(Registry, MissingKeysFailWithTheSystemText) {
  const std::string missing = path + "\\missing";
  const auto opened = sys->open_key(hive, missing, os::kKeyRead);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, 2u);
  const std::string& text = opened.error().text;
  // The text is the system's message followed by " (os error 2)"; the size check proves the
  // message part is not empty.
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << "no system message: " << text;

  EXPECT_FALSE(sys->delete_tree(hive, missing));
  EXPECT_FALSE(sys->subkeys(hive, missing));
}

TEST_F(Registry, ReadOnlyKeyRefusesWrites) {
  {
    auto key = create();
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_string("Value", "before"));
  }
  // Opened with read access only, so a write and a delete must fail with the system code in their
  // text, and the value stays as it was.
  auto read_only = sys->open_key(hive, path, os::kKeyRead);
  ASSERT_TRUE(read_only) << read_only.error().text;
  const auto set = (*read_only)->set_string("Value", "after");
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().text.find("(os error "), std::string::npos) << set.error().text;
  EXPECT_FALSE((*read_only)->delete_value("Value"));
  EXPECT_EQ(os::read_string_value(**read_only, "Value"), "before");
}

TEST_F(Registry, DeleteTreeRemovesTheKeyAndEverythingBelow) {
  // Creating the deepest key also creates each parent on the way.
  ASSERT_TRUE(create("Entry\\Sub\\Deeper"));
  auto entry = create("Entry");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->set_string("Name", "x"));
  ASSERT_TRUE(create("Sibling"));

  const auto deleted = sys->delete_tree(hive, path + "\\Entry");
  ASSERT_TRUE(deleted) << deleted.error().text;
  EXPECT_FALSE(sys->open_key(hive, path + "\\Entry", os::kKeyRead));
  EXPECT_FALSE(sys->open_key(hive, path + "\\Entry\\Sub\\Deeper", os::kKeyRead));
  // Only Sibling is left beside the deleted branch; a failed listing yields an empty list, which
  // fails the comparison.
  EXPECT_EQ(sys->subkeys(hive, path).value_or(std::vector<std::string>{}), std::vector<std::string>{"Sibling"});
}

TEST_F(Registry, SubkeysComeInTheRegistryOrder) {
  ASSERT_TRUE(create());
  // A new key lists no subkeys, and the "error" fallback makes a failed listing show up as a
  // mismatch.
  EXPECT_EQ(sys->subkeys(hive, path).value_or(std::vector<std::string>{"error"}), std::vector<std::string>{});
  // Created out of order; the registry sorts them by name with letters compared lowered
  // ("_" and "[" therefore before letters) and non-ASCII after ASCII.
  for (const char* name : {"é", "AB", "a~", "B", "[x", "Ac", "A_", "aa"}) ASSERT_TRUE(create(name)) << name;
  const auto names = sys->subkeys(hive, path);
  ASSERT_TRUE(names) << names.error().text;
  EXPECT_EQ(*names, (std::vector<std::string>{"[x", "A_", "aa", "AB", "Ac", "a~", "B", "é"}));
}

TEST_F(Registry, CurrentUserIsTheUsersHiveOfTheAccount) {
  auto key = create();
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->set_string("Marker", "here"));

  // Users lists every loaded profile. The key written through the current user hive must be
  // visible under exactly one SID of the form S-1-5-21-, with the _Classes keys skipped.
  const auto users = sys->subkeys(os::Hive::Users, "");
  ASSERT_TRUE(users) << users.error().text;
  const auto has = [&](std::string_view lowered) {
    return std::any_of(users->begin(), users->end(), [&](std::string name) {
      // Lowers ASCII letters only, so names compare without case.
      std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
      return name == lowered;
    });
  };
  EXPECT_TRUE(has(".default"));
  int found = 0;
  for (const auto& name : *users) {
    if (!name.starts_with("S-1-5-21-") || name.ends_with("_Classes")) continue;
    auto seen = sys->open_key(os::Hive::Users, name + "\\" + path, os::kKeyRead);
    if (seen && os::read_string_value(**seen, "Marker") == "here") ++found;
  }
  EXPECT_EQ(found, 1);
}

TEST_F(Registry, SubkeyNameThatIsNotTextFailsTheWholeList) {
  ASSERT_TRUE(create("Good"));
#ifdef _WIN32
  // The path holds only ASCII, so widening each char gives the same UTF-16 text.
  const std::wstring wpath(path.begin(), path.end());
  const std::wstring bad = wpath + L"\\bad" + wchar_t(0xD800) + L"name";  // an unpaired surrogate
  HKEY raw = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, bad.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(raw);
#else
  auto& host = dynamic_cast<os::HostSystem&>(*sys);
  // On the host system a subkey is a folder, so a name holding byte 0xFF, which never occurs in
  // UTF-8, plays the undecodable name.
  std::filesystem::create_directory(host.key_folder(hive, path) / "bad\xff" "name");
#endif
  // One undecodable name fails the whole listing instead of being skipped.
  EXPECT_FALSE(sys->subkeys(hive, path));
}

class MachineRegistry : public Registry {
 protected:
  MachineRegistry() { hive = os::Hive::LocalMachine; }
};

TEST_F(MachineRegistry, KeysAreWrittenReadAndDeleted) {
  auto key = create("Entry");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->set_string("DisplayName", "Korvalen Connect"));
  ASSERT_TRUE(key->set_dword("NoModify", 1));
  // The key is closed before it is reopened read-only and before the tree is deleted.
  key.reset();
  auto opened = sys->open_key(hive, path + "\\Entry", os::kKeyRead);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(os::read_string_value(**opened, "DisplayName"), "Korvalen Connect");
  // Closing the open key before delete_tree leaves no handle on the branch being removed.
  opened->reset();
  ASSERT_TRUE(sys->delete_tree(hive, path + "\\Entry"));
  EXPECT_FALSE(sys->open_key(hive, path + "\\Entry", os::kKeyRead));
}

}  // namespace

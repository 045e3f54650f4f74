/*
 * Tests the registry records made at install time. `write_uninstall_entry` creates the uninstall
 * key with full access, measures the install folder with `dir_size`, then sets ten values in a
 * fixed order. `set_autostart` writes the quoted client path under the current user's Run key.
 * Recorder wraps a system: it logs create_key, list and every value set into one events sequence,
 * and wraps each key it creates in a RecordingKey that logs its own close and can fail the n-th
 * set. FakeTree replaces folder listings with a map, so `dir_size` can be checked against errors,
 * links and sizes that no real disk holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/constants.hpp"
#include "engine/registry_records.hpp"
#include "os/text.hpp"
#include "support/forwarding_system.hpp"
#include "support/test_system.hpp"

#ifdef _WIN32
#include <windows.h>

#include "os/win32/util.hpp"
#else
#include <filesystem>

#include "os/host/host_system.hpp"
#endif

namespace {

using engine::product::kUninstallKey;

// Builds the bytes of a REG_SZ value: UTF-16 code units, low byte first, then a two-byte
// terminator. For example, "A" gives 41 00 00 00.
std::vector<std::uint8_t> sz(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (const char16_t u : os::utf8_to_utf16(text)) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Builds the four little-endian bytes of a REG_DWORD value. For example, 9 gives 09 00 00 00.
std::vector<std::uint8_t> dword(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

// Writes size bytes in 64 KiB chunks of one fill byte, so multi-megabyte files need no buffer of
// that size. A failed ASSERT here returns only from this helper, not from the calling test.
void write_file(os::System& sys, const std::string& path, std::size_t size) {
  auto file = sys.create_file(path);
  ASSERT_TRUE(file) << file.error().text;
  const std::vector<std::byte> chunk(65536, std::byte{0x4B});
  while (size > 0) {
    const std::size_t n = std::min(size, chunk.size());
    ASSERT_TRUE((*file)->write(std::span(chunk.data(), n)));
    size -= n;
  }
  ASSERT_TRUE((*file)->close());
}

// Records the registry and listing calls in one sequence and can fail the n-th value set.
class Recorder : public test::ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;

  std::vector<std::string> events;
  int fail_set_at = 0;  // 1-based; 0: never
  bool fail_create = false;

  os::Result<os::Key> create_key(os::Hive hive, std::string_view path, std::uint32_t access) override;
  os::Result<std::vector<os::Result<os::DirEntry>>> list(std::string_view dir) override {
    events.push_back("list " + std::string(dir));
    return ForwardingSystem::list(dir);
  }
  // Counts every set attempt on any key this Recorder created. Each attempt is logged before the
  // failure check, so the failing set still shows up in events.
  os::Status next_set(std::string_view name) {
    events.push_back("set " + std::string(name));
    // The counter is at least 1 when compared, so a fail_set_at of 0 never matches.
    if (++sets_ == fail_set_at) return os::fail("Injected registry failure (os error 1021)", 1021);
    return {};
  }

 private:
  int sets_ = 0;
};

// Passes every call to the real key. The destructor logs "close", so a test can check the key is
// released after its last set, including on the failure path.
class RecordingKey : public os::RegistryKey {
 public:
  RecordingKey(Recorder& rec, os::Key inner) : rec_(rec), inner_(std::move(inner)) {}
  ~RecordingKey() override { rec_.events.emplace_back("close"); }
  os::Status set_string(std::string_view name, std::string_view value) override {
    if (auto s = rec_.next_set(name); !s) return s;
    return inner_->set_string(name, value);
  }
  os::Status set_dword(std::string_view name, std::uint32_t value) override {
    if (auto s = rec_.next_set(name); !s) return s;
    return inner_->set_dword(name, value);
  }
  os::Result<os::RegValue> query_value(std::string_view name) override { return inner_->query_value(name); }
  os::Status delete_value(std::string_view name) override { return inner_->delete_value(name); }

 private:
  Recorder& rec_;
  os::Key inner_;
};

// The call is logged, with the hive as a number and the access mask, before the injected failure.
// So a refused create still leaves exactly one event.
os::Result<os::Key> Recorder::create_key(os::Hive hive, std::string_view path, std::uint32_t access) {
  events.push_back("create_key " + std::to_string(static_cast<int>(hive)) + " " + std::string(path) + " " +
                   std::to_string(access));
  if (fail_create) return os::fail("Access is denied. (os error 5)", 5);
  auto key = ForwardingSystem::create_key(hive, path, access);
  if (!key) return key;
  return os::Key(std::make_unique<RecordingKey>(*this, std::move(*key)));
}

// The order in which `write_uninstall_entry` must set its values; the ordering and partial-failure
// tests index into it.
const char* const kValueOrder[] = {"DisplayName",     "DisplayVersion",  "Publisher",
                                   "DisplayIcon",     "InstallLocation", "UninstallString",
                                   "QuietUninstallString", "NoModify",   "NoRepair",
                                   "EstimatedSize"};

// The uninstall entry lives in the real HKEY_LOCAL_MACHINE of the machine under test;
// every test leaves it deleted.
class UninstallEntry : public testing::Test {
 protected:
  // Clears anything left by an earlier run, so each test starts with no entry.
  void SetUp() override { (void)sys->delete_tree(os::Hive::LocalMachine, kUninstallKey); }
  void TearDown() override {
    (void)sys->delete_tree(os::Hive::LocalMachine, kUninstallKey);
    (void)sys->remove_tree(folder);
  }
  // Opens the entry read-only. If that fails, it records a non-fatal failure and returns an empty
  // key, which callers then ASSERT on.
  os::Key entry() {
    auto key = sys->open_key(os::Hive::LocalMachine, kUninstallKey, os::kKeyRead);
    EXPECT_TRUE(key) << key.error().text;
    return key ? std::move(*key) : nullptr;
  }

  std::unique_ptr<os::System> sys = test::make_system();
  std::string folder = test::scratch_folder(*sys, "entry");
};

TEST_F(UninstallEntry, TenValuesWithTheirTypesAndBytes) {
  ASSERT_TRUE(sys->create_dirs(folder + "\\binaries"));
  write_file(*sys, folder + "\\korvalen-connect.exe", 3000);
  write_file(*sys, folder + "\\binaries\\korvalen-service.exe", 2200);
  write_file(*sys, folder + "\\uninstall.exe", 5000);  // 10200 bytes: 9 KiB and a remainder

  // EstimatedSize is expected to be 9 because 10200 / 1024 leaves 984 bytes, and that remainder is
  // dropped, not rounded.
  const auto written = engine::write_uninstall_entry(*sys, folder);
  ASSERT_TRUE(written) << written.error().text;
  auto key = entry();
  ASSERT_TRUE(key);
  const struct {
    const char* name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  } expected[] = {
      {"DisplayName", os::kRegSz, sz("Korvalen Connect")},
      {"DisplayVersion", os::kRegSz, sz("1.0.2")},
      {"Publisher", os::kRegSz, sz("Korvalen Labs")},
      {"DisplayIcon", os::kRegSz, sz(folder + "\\korvalen-connect.exe")},
      {"InstallLocation", os::kRegSz, sz(folder)},
      {"UninstallString", os::kRegSz, sz("\"" + folder + "\\uninstall.exe\" --uninstall")},
      {"QuietUninstallString", os::kRegSz, sz("\"" + folder + "\\uninstall.exe\" --uninstall-silent")},
      {"NoModify", os::kRegDword, dword(1)},
      {"NoRepair", os::kRegDword, dword(1)},
      {"EstimatedSize", os::kRegDword, dword(9)},
  };
  for (const auto& e : expected) {
    const auto value = key->query_value(e.name);
    ASSERT_TRUE(value) << e.name << ": " << value.error().text;
    EXPECT_EQ(value->type, e.type) << e.name;
    EXPECT_EQ(value->data, e.data) << e.name;
  }
}

// Checks the order of events: create_key comes first, every listing comes before the first value
// set, the sets follow kValueOrder, and the key is closed last.
TEST_F(UninstallEntry, KeyFirstThenTheSizeThenTheValuesInOrder) {
  write_file(*sys, folder + "\\uninstall.exe", 10);
  Recorder rec(*sys);
  ASSERT_TRUE(engine::write_uninstall_entry(rec, folder));

  ASSERT_FALSE(rec.events.empty());
  EXPECT_EQ(rec.events.front(), "create_key 0 " + std::string(kUninstallKey) + " 983103");  // KEY_ALL_ACCESS
  std::vector<std::string> sets;
  bool listed = false;
  for (const auto& e : rec.events) {
    if (e.starts_with("list ")) {
      // This fails if the folder was measured after any value had already been written.
      EXPECT_TRUE(sets.empty()) << "measured after a value was written";
      listed = true;
    }
    if (e.starts_with("set ")) sets.push_back(e.substr(4));
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(sets, std::vector<std::string>(std::begin(kValueOrder), std::end(kValueOrder)));
  EXPECT_EQ(rec.events.back(), "close");
}

// InstallLocation keeps the trailing backslash exactly as given. The derived paths are joined so
// that no backslash is doubled.
TEST_F(UninstallEntry, FolderWithTrailingBackslashIsKeptAsGiven) {
  ASSERT_TRUE(engine::write_uninstall_entry(*sys, "C:\\Apps\\"));
  auto key = entry();
  ASSERT_TRUE(key);
  EXPECT_EQ(os::read_string_value(*key, "InstallLocation"), "C:\\Apps\\");
  EXPECT_EQ(os::read_string_value(*key, "UninstallString"), "\"C:\\Apps\\uninstall.exe\" --uninstall");
  EXPECT_EQ(os::read_string_value(*key, "QuietUninstallString"), "\"C:\\Apps\\uninstall.exe\" --uninstall-silent");
  EXPECT_EQ(os::read_string_value(*key, "DisplayIcon"), "C:\\Apps\\korvalen-connect.exe");
  EXPECT_EQ(key->query_value("EstimatedSize").value().data, dword(0));  // no such folder: nothing counted
}

// Sizes are cut to whole KiB: 1048576 bytes gives 1024, 1048575 gives 1023, and 1023 gives 0. The
// second case also checks that `dir_size` goes two folders deep.
TEST_F(UninstallEntry, EstimatedSizeIsWholeKibibytes) {
  const struct {
    std::size_t top, nested;
    std::uint32_t kib;
  } cases[] = {
      {1048576, 0, 1024},
      {1000000, 48575, 1023},  // 1,048,575 bytes across a subfolder
      {1023, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kib);
    const std::string install = test::scratch_folder(*sys, "size");
    ASSERT_TRUE(sys->create_dirs(install + "\\sub\\deeper"));
    write_file(*sys, install + "\\top.bin", c.top);
    if (c.nested > 0) write_file(*sys, install + "\\sub\\deeper\\nested.bin", c.nested);
    EXPECT_EQ(engine::dir_size(*sys, install), c.top + c.nested);
    ASSERT_TRUE(engine::write_uninstall_entry(*sys, install));
    auto key = entry();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->query_value("EstimatedSize").value().data, dword(c.kib));
    (void)sys->remove_tree(install);
  }
}

// The second write replaces all ten values with the new folder's data (2048 bytes gives 2 KiB). A
// value outside the ten, Comments, survives, which shows the existing key is written into and not
// cleared.
TEST_F(UninstallEntry, SecondInstallOverwritesTheTenAndKeepsOtherValues) {
  const std::string first = test::scratch_folder(*sys, "first");
  write_file(*sys, first + "\\big.bin", 4096);
  ASSERT_TRUE(engine::write_uninstall_entry(*sys, first));
  {
    auto key = sys->open_key(os::Hive::LocalMachine, kUninstallKey, os::kKeyAllAccess);
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->set_string("Comments", "kept"));
  }
  write_file(*sys, folder + "\\small.bin", 2048);
  ASSERT_TRUE(engine::write_uninstall_entry(*sys, folder));
  auto key = entry();
  ASSERT_TRUE(key);
  EXPECT_EQ(os::read_string_value(*key, "InstallLocation"), folder);
  EXPECT_EQ(key->query_value("EstimatedSize").value().data, dword(2));
  EXPECT_EQ(os::read_string_value(*key, "Comments"), "kept");
  (void)sys->remove_tree(first);
}

// When the sixth set fails, only the first five values exist. The injected error text comes back
// unchanged, and the key is still closed.
TEST_F(UninstallEntry, FailurePartWayKeepsTheEarlierValuesOnly) {
  Recorder rec(*sys);
  rec.fail_set_at = 6;  // UninstallString
  const auto written = engine::write_uninstall_entry(rec, folder);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "Injected registry failure (os error 1021)");
  EXPECT_EQ(rec.events.back(), "close");
  auto key = entry();
  ASSERT_TRUE(key);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(key->query_value(kValueOrder[i]).has_value(), i < 5) << kValueOrder[i];
  }
}

// With the key refused, the only event is the create_key call, so the folder is never listed.
TEST_F(UninstallEntry, KeyThatCannotBeCreatedWritesAndMeasuresNothing) {
  Recorder rec(*sys);
  rec.fail_create = true;
  const auto written = engine::write_uninstall_entry(rec, folder);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "Access is denied. (os error 5)");
  EXPECT_EQ(rec.events.size(), 1u);
}

// A machine whose listings are made up: folder path -> entries, or an error.
class FakeTree : public test::ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;
  using Listing = os::Result<std::vector<os::Result<os::DirEntry>>>;
  std::map<std::string, Listing> folders;
  std::vector<std::string> listed;

  // Records every path asked for. A path missing from the map gives a not-found error, as a real
  // missing folder would.
  Listing list(std::string_view dir) override {
    listed.emplace_back(dir);
    const auto it = folders.find(std::string(dir));
    if (it == folders.end()) return os::fail("The system cannot find the path specified. (os error 3)", 3);
    return it->second;
  }
};

// The two flags are is_dir then is_name_surrogate, as dir and dir_link show. Links carry their own
// listed size.
os::DirEntry file(std::string name, std::uint64_t size) { return {std::move(name), false, false, size}; }
os::DirEntry dir(std::string name) { return {std::move(name), true, false, 0}; }
os::DirEntry dir_link(std::string name, std::uint64_t size) { return {std::move(name), true, true, size}; }
os::DirEntry file_link(std::string name, std::uint64_t size) { return {std::move(name), false, true, size}; }

// Error entries are skipped, a folder that cannot be listed adds 0, and links add only their own
// size. The expected sum is 100 + 1000 + 7 + 11 + 21474836480 = 21474837598. The junction's target
// would add 1 GiB if it were entered.
TEST(DirSize, CountsWhatTheListingsReport) {
  auto sys = test::make_system();
  FakeTree fake(*sys);
  const std::vector<os::Result<os::DirEntry>> root = {
      file("a.bin", 100),
      os::fail("unreadable entry (os error 5)", 5),  // skipped, the listing goes on
      dir("sub"),
      dir_link("junction", 7),   // its own listed size; never entered
      file_link("link.exe", 11),
      dir("locked"),             // cannot be listed: counts 0
      file("huge.bin", std::uint64_t{5} << 32),  // both halves of the size
  };
  fake.folders["C:\\I"] = root;
  fake.folders["C:\\I\\sub"] = std::vector<os::Result<os::DirEntry>>{file("b.bin", 1000), dir("empty")};
  fake.folders["C:\\I\\sub\\empty"] = std::vector<os::Result<os::DirEntry>>{};
  fake.folders["C:\\I\\locked"] = os::fail("Access is denied. (os error 5)", 5);
  fake.folders["C:\\I\\junction"] = std::vector<os::Result<os::DirEntry>>{file("elsewhere.bin", 1u << 30)};

  EXPECT_EQ(engine::dir_size(fake, "C:\\I"), 100u + 1000u + 7u + 11u + (std::uint64_t{5} << 32));
  EXPECT_EQ(std::count(fake.listed.begin(), fake.listed.end(), "C:\\I\\junction"), 0);
  EXPECT_EQ(engine::dir_size(fake, "C:\\nowhere"), 0u);
  EXPECT_EQ(engine::dir_size(fake, "C:\\I\\sub\\empty"), 0u);

  // A folder written with a trailing backslash gets none doubled.
  fake.folders["C:\\"] = std::vector<os::Result<os::DirEntry>>{dir("I")};
  // Listing "C:\\" must produce the child path "C:\\I". A doubled backslash would miss the map and
  // count 0.
  EXPECT_EQ(engine::dir_size(fake, "C:\\"), engine::dir_size(fake, "C:\\I"));
}

// Every case is capped at 0xFFFFFFFF KiB. The first case is exactly at that limit. The second is
// 2^32 KiB, which would wrap to 0 if cut to 32 bits. The third is 6442450944 KiB. FakeTree passes
// the registry calls through to the real system.
TEST_F(UninstallEntry, EstimatedSizeIsCappedAt32Bits) {
  const struct {
    std::uint64_t bytes;
    std::uint32_t kib;
  } cases[] = {
      {std::uint64_t{0xFFFFFFFF} * 1024 + 1023, 0xFFFFFFFF},
      {std::uint64_t{0x100000000} * 1024, 0xFFFFFFFF},
      {std::uint64_t{3} << 41, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    FakeTree fake(*sys);
    fake.folders["C:\\Huge"] = std::vector<os::Result<os::DirEntry>>{file("disk.img", c.bytes)};
    ASSERT_TRUE(engine::write_uninstall_entry(fake, "C:\\Huge"));
    auto key = entry();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->query_value("EstimatedSize").value().data, dword(c.kib)) << c.bytes;
  }
}

// A link to a folder inside dir, pointing at target; false when this machine cannot
// make one that lists as a name surrogate.
bool make_dir_link(os::System& sys, const std::string& target, const std::string& link) {
#ifdef _WIN32
  // On Windows, a directory symbolic link is made, with the flag that requests creation without
  // elevation.
  if (!CreateSymbolicLinkW(os::win32::wide(link).c_str(), os::win32::wide(target).c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return false;
  }
#else
  // Elsewhere, the system must be a HostSystem, which maps backslash paths to host paths;
  // otherwise the dynamic_cast throws.
  auto& host = dynamic_cast<os::HostSystem&>(sys);
  std::error_code ec;
  std::filesystem::create_directory_symlink(host.to_host(target), host.to_host(link), ec);
  if (ec) return false;
#endif
  // The parent and the name are split at the last backslash. The link only counts if its listing
  // marks it as a directory name surrogate, because that flag is what keeps `dir_size` from
  // entering it.
  const std::string parent = link.substr(0, link.rfind('\\'));
  const std::string name = link.substr(link.rfind('\\') + 1);
  const auto entries = sys.list(parent);
  if (!entries) return false;
  return std::any_of(entries->begin(), entries->end(),
                     [&](const auto& e) { return e && e->name == name && e->is_dir && e->is_name_surrogate; });
}

// The link adds only the size its own listing entry reports, read from that listing, and not the 3
// MiB file it points at.
TEST_F(UninstallEntry, LinkedFolderAddsOnlyItsOwnListedSize) {
  const std::string elsewhere = test::scratch_folder(*sys, "elsewhere");
  write_file(*sys, elsewhere + "\\large.bin", 3 * 1048576);
  const std::string install = folder + "\\install";
  ASSERT_TRUE(sys->create_dirs(install));
  write_file(*sys, install + "\\korvalen-connect.exe", 2048);
  if (!make_dir_link(*sys, elsewhere, install + "\\linked")) {
    (void)sys->remove_tree(elsewhere);
    GTEST_SKIP() << "this machine cannot make a folder link (" << test::platform_description() << ")";
  }
  std::uint64_t link_size = 0;
  const auto listing = sys->list(install);
  ASSERT_TRUE(listing);
  for (const auto& e : *listing)
    if (e && e->name == "linked") link_size = e->size;

  EXPECT_EQ(engine::dir_size(*sys, install), 2048 + link_size);
  ASSERT_TRUE(engine::write_uninstall_entry(*sys, install));
  auto key = entry();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->query_value("EstimatedSize").value().data, dword(static_cast<std::uint32_t>((2048 + link_size) / 1024)));
  (void)sys->remove_tree(install);  // the link goes, what it points at stays
  // value_or(Directory) makes a missing file fail the check as well.
  EXPECT_EQ(sys->stat(elsewhere + "\\large.bin").value_or(os::FileKind::Directory), os::FileKind::File);
  (void)sys->remove_tree(elsewhere);
}

// The autostart value of the account under test; whatever was there before comes back.
class Autostart : public testing::Test {
 protected:
  // Saves the account's current autostart value, if there is one, so TearDown can put it back.
  void SetUp() override {
    if (auto key = sys->open_key(os::Hive::CurrentUser, engine::product::kRunKey, os::kKeyRead)) {
      if (auto value = (*key)->query_value(engine::product::kAutostartValue)) saved = *value;
    }
  }
  // Deletes the value the test wrote. If the saved value was REG_SZ, its UTF-16 bytes are decoded,
  // trailing terminators are dropped, and the text is written back.
  void TearDown() override {
    auto key = sys->open_key(os::Hive::CurrentUser, engine::product::kRunKey, os::kKeyAllAccess);
    if (!key) return;
    (void)(*key)->delete_value(engine::product::kAutostartValue);
    if (saved && saved->type == os::kRegSz) {
      std::u16string units(saved->data.size() / 2, u'\0');
      std::memcpy(units.data(), saved->data.data(), units.size() * 2);
      while (!units.empty() && units.back() == u'\0') units.pop_back();
      (void)(*key)->set_string(engine::product::kAutostartValue, os::utf16_to_utf8(units));
    }
  }

  std::unique_ptr<os::System> sys = test::make_system();
  std::optional<os::RegValue> saved;
};

// The stored value is REG_SZ, holding the client path in double quotes, so a path with spaces
// stays one command.
TEST_F(Autostart, ValueIsTheQuotedClientPath) {
  const std::string client = "C:\\Program Files\\Korvalen Connect\\korvalen-connect.exe";
  const auto set = engine::set_autostart(*sys, client);
  ASSERT_TRUE(set) << set.error().text;
  auto key = sys->open_key(os::Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", os::kKeyRead);
  ASSERT_TRUE(key) << key.error().text;
  const auto value = (*key)->query_value("KorvalenConnect");
  ASSERT_TRUE(value) << value.error().text;
  EXPECT_EQ(value->type, os::kRegSz);
  EXPECT_EQ(value->data, sz("\"" + client + "\""));
}

// Both kinds of failure return the system's error text unchanged. The second run also checks that
// the Run key is created in hive 1 with the full access mask, and that the key is closed after the
// failed set.
TEST_F(Autostart, FailuresAreTheSystemErrorAsIs) {
  const std::string client = "C:\\Apps\\korvalen-connect.exe";
  Recorder rec(*sys);
  rec.fail_create = true;
  auto set = engine::set_autostart(rec, client);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, "Access is denied. (os error 5)");

  Recorder failing_value(*sys);
  failing_value.fail_set_at = 1;
  set = engine::set_autostart(failing_value, client);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, "Injected registry failure (os error 1021)");
  EXPECT_EQ(failing_value.events.front(),
            "create_key 1 Software\\Microsoft\\Windows\\CurrentVersion\\Run 983103");
  EXPECT_EQ(failing_value.events.back(), "close");
}

}  // namespace

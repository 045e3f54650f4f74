#include "engine/payload.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <set>

#include "engine/locations.hpp"
#include "os/private_access.hpp"
#include "support/forwarding_system.hpp"
#include "support/test_system.hpp"
#include "support/working_folder.hpp"
#include "zip_builder.hpp"

namespace engine {
void PrintTo(const os::Result<Payload>& p, std::ostream* os) {
  if (!p) *os << "message " << p.error().text;
  else *os << (p->unpacked ? "unpacked " : "fallback ") << p->folder;
}
}  // namespace engine

namespace {

using engine::Payload;
using test::build_zip;
using test::ZipItem;

const std::string kNoPayload = "Не найдены файлы приложения (payload). В сборке они кладутся рядом с установщиком.";

// The machine as the payload code sees it, with the temporary folder and the running
// program moved into a scratch folder, and chosen calls made to fail.
class PayloadSystem : public test::ForwardingSystem {
 public:
  PayloadSystem(os::System& inner, std::string scratch) : ForwardingSystem(inner), scratch_(std::move(scratch)) {}

  std::string temp() const { return engine::join(scratch_, "temp\\"); }
  std::string payload() const { return temp() + "korvalen-payload"; }
  std::string app() const { return engine::join(scratch_, "app"); }
  std::string work() const { return engine::join(scratch_, "work"); }
  Payload unpacked() const { return {payload(), true}; }
  Payload beside() const { return {engine::join(app(), "payload"), false}; }

  os::Result<std::string> temp_dir() override {
    if (no_temp) return os::fail("no temporary folder");
    return temp();
  }
  os::Result<std::string> current_exe() override { return engine::join(app(), "korvalen-setup.exe"); }
  os::Status create_dirs(std::string_view path) override {
    if (fail_create_dirs && fail_create_dirs(path)) return os::fail("injected: create_dirs");
    return ForwardingSystem::create_dirs(path);
  }
  os::Status create_dir(std::string_view path) override {
    if (fail_create_dirs && fail_create_dirs(path)) return os::fail("injected: create_dir");
    return ForwardingSystem::create_dir(path);
  }
  os::Result<std::unique_ptr<os::Held>> create_private_dir(std::string_view path) override {
    if (fail_create_dirs && fail_create_dirs(path)) return os::fail("injected: create_private_dir");
    return ForwardingSystem::create_private_dir(path);
  }
  os::Result<std::unique_ptr<os::FileWriter>> create_file(std::string_view path) override {
    if (fail_create_file && fail_create_file(path)) return os::fail("injected: create_file");
    return ForwardingSystem::create_file(path);
  }
  std::uint64_t random_bits() override {
    if (next_random < randoms.size()) return randoms[next_random++];
    return ForwardingSystem::random_bits();
  }

  bool no_temp = false;
  std::vector<std::uint64_t> randoms;  // given out first by random_bits
  std::size_t next_random = 0;
  std::function<bool(std::string_view)> fail_create_dirs;
  std::function<bool(std::string_view)> fail_create_file;

 private:
  std::string scratch_;
};

class PreparePayload : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(real->create_dirs(sys.app()));
    ASSERT_TRUE(real->create_dirs(sys.work()));
    ASSERT_TRUE(real->create_dirs(sys.temp()));
    cwd = std::make_unique<test::WorkingFolderGuard>(*real, sys.work());
    ASSERT_TRUE(cwd->changed());
  }
  void TearDown() override {
    cwd.reset();
    (void)real->remove_tree(scratch);
  }

  bool exists(const std::string& path) { return real->stat(path).has_value(); }
  std::string contents(const std::string& path) { return real->read_file(path).value_or("<unreadable>"); }
  void write(const std::string& path, std::string_view text) {
    auto file = real->create_file(path);
    ASSERT_TRUE(file) << path;
    ASSERT_TRUE((*file)->write(std::as_bytes(std::span(text.data(), text.size()))));
    ASSERT_TRUE((*file)->close());
  }
  // Names below a folder, "\"-separated, folders marked with a trailing "\".
  std::set<std::string> tree(const std::string& folder, const std::string& prefix = "") {
    std::set<std::string> out;
    const auto listing = real->list(folder);
    if (!listing) return out;
    for (const auto& entry : *listing) {
      if (!entry) continue;
      if (entry->is_dir) {
        out.insert(prefix + entry->name + "\\");
        for (auto& below : tree(engine::join(folder, entry->name), prefix + entry->name + "\\")) out.insert(below);
      } else {
        out.insert(prefix + entry->name);
      }
    }
    return out;
  }

  std::unique_ptr<os::System> real = test::make_system();
  std::string scratch = test::scratch_folder(*real, "payload");
  PayloadSystem sys{*real, scratch};
  std::unique_ptr<test::WorkingFolderGuard> cwd;
};

TEST_F(PreparePayload, UnpacksEveryEntryIntoTheTemporaryFolder) {
  const std::string big = test::sample_data(1'000'000, 7);
  const auto archive = build_zip({
      {.name = "binaries\\geoip.dat", .data = big},
      {.name = "binaries\\korvalen-service.exe", .data = "service", .method = 0},
      {.name = "resources/icon.ico", .data = "icon"},
      {.name = "empty\\", .data = ""},
      {.name = "korvalen-connect.exe", .data = "client"},
      {.name = "nothing.txt", .data = ""},
      {.name = "korvalen-connect.exe", .data = "client, again"},  // in directory order: the later wins
  });
  // Left over from an earlier run, in a folder as this program makes one: removed first
  // where the system keeps the access a folder is made with. Wine keeps none on files:
  // there nothing tells the folder for ours, so it stays and the archive goes into a
  // folder of its own beside it.
  const bool keeps_access = !test::platform_description().starts_with("Wine");
  ASSERT_TRUE(real->create_private_dir(sys.payload()));
  ASSERT_TRUE(real->create_dirs(sys.payload() + "\\old"));
  write(sys.payload() + "\\old\\stale.txt", "stale");

  const auto first = engine::prepare_payload(sys, archive);
  ASSERT_TRUE(first) << first.error().text;
  if (keeps_access) {
    EXPECT_EQ(*first, sys.unpacked());
  } else {
    EXPECT_TRUE(first->folder.starts_with(sys.payload() + "-")) << first->folder;
    EXPECT_EQ(contents(sys.payload() + "\\old\\stale.txt"), "stale");
  }
  const std::string& at = first->folder;
  EXPECT_EQ(tree(at),
            (std::set<std::string>{"binaries\\", "binaries\\geoip.dat", "binaries\\korvalen-service.exe", "resources\\",
                                   "resources\\icon.ico", "empty\\", "korvalen-connect.exe", "nothing.txt"}));
  EXPECT_TRUE(contents(at + "\\binaries\\geoip.dat") == big);
  EXPECT_EQ(contents(at + "\\binaries\\korvalen-service.exe"), "service");
  EXPECT_EQ(contents(at + "\\resources\\icon.ico"), "icon");
  EXPECT_EQ(contents(at + "\\korvalen-connect.exe"), "client, again");
  EXPECT_EQ(contents(at + "\\nothing.txt"), "");

  // A second run unpacks afresh.
  const auto second = engine::prepare_payload(sys, archive);
  ASSERT_TRUE(second) << second.error().text;
  if (keeps_access) EXPECT_EQ(*second, sys.unpacked());
  EXPECT_EQ(contents(second->folder + "\\binaries\\korvalen-service.exe"), "service");
  engine::remove_unpacked_payload(sys, *first);
  engine::remove_unpacked_payload(sys, *second);
}

// Enough entries of mixed sizes that several are unpacked at once, some sharing new
// folders; names that the file system takes for one file are written in directory order.
TEST_F(PreparePayload, UnpacksManyEntriesSideBySide) {
  std::vector<ZipItem> items;
  std::set<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string folder = "part" + std::to_string(i % 4);
    const std::string name = folder + (i % 3 == 0 ? "\\deep\\" : "\\") + "file" + std::to_string(i) + ".bin";
    const std::size_t size = i % 7 == 0 ? 0 : (i % 5 == 0 ? 700'000 : 1'000 * static_cast<std::size_t>(i));
    items.push_back({.name = name, .data = test::sample_data(size, 100 + i), .method = std::uint16_t(i % 6 == 0 ? 0 : 8)});
    expected.insert(folder + "\\");
    if (i % 3 == 0) expected.insert(folder + "\\deep\\");
    expected.insert(name);
  }
  const std::string last = test::sample_data(300'000, 3);
  items.push_back({.name = "case\\Big.bin", .data = test::sample_data(900'000, 1)});
  items.push_back({.name = "CASE\\big.BIN", .data = test::sample_data(600'000, 2)});
  items.push_back({.name = "CASE/./BIG.bin", .data = last});
  expected.insert({"case\\", "case\\Big.bin"});
  const auto archive = build_zip(items);

  EXPECT_EQ(engine::prepare_payload(sys, archive), sys.unpacked());
  EXPECT_EQ(tree(sys.payload()), expected);
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_TRUE(contents(engine::join(sys.payload(), items[i].name)) == items[i].data) << items[i].name;
  }
  EXPECT_TRUE(contents(sys.payload() + "\\case\\Big.bin") == last);
}

TEST_F(PreparePayload, PassesOverNamesThatLeadOutsideThePayloadFolder) {
  const std::string tag = std::to_string(real->current_process_id());
  const std::string drive_target = "C:\\korvalen-evil-" + tag;
  const auto archive = build_zip({
      {.name = "good-first.txt", .data = "1"},
      {.name = "..\\evil", .data = "x"},
      {.name = "../evil-slash", .data = "x"},
      {.name = "sub\\..\\..\\evil-deep", .data = "x"},
      {.name = drive_target, .data = "x"},
      {.name = "\\korvalen-evil-root-" + tag, .data = "x"},
      {.name = "/korvalen-evil-slash-" + tag, .data = "x"},
      {.name = "\\\\server\\share\\evil", .data = "x"},
      {.name = std::string("nul\0byte.txt", 12), .data = "x"},
      {.name = "..\\evil-folder\\", .data = ""},
      {.name = "sub\\..\\inside.txt", .data = "2"},
      {.name = ".\\dot.txt", .data = "3"},
      {.name = "good-last.txt", .data = "4"},
  });
  EXPECT_EQ(engine::prepare_payload(sys, archive), sys.unpacked());
  EXPECT_EQ(tree(sys.payload()), (std::set<std::string>{"good-first.txt", "inside.txt", "dot.txt", "good-last.txt"}));
  EXPECT_EQ(contents(sys.payload() + "\\good-last.txt"), "4");
  // Nothing beside the payload folder, nor at the roots.
  EXPECT_EQ(tree(sys.temp()), (std::set<std::string>{"korvalen-payload\\", "korvalen-payload\\good-first.txt",
                                                     "korvalen-payload\\inside.txt", "korvalen-payload\\dot.txt",
                                                     "korvalen-payload\\good-last.txt"}));
  EXPECT_FALSE(exists(drive_target));
  EXPECT_FALSE(exists("C:\\korvalen-evil-root-" + tag));
  EXPECT_FALSE(exists("C:\\korvalen-evil-slash-" + tag));
}

// Archives that fail while unpacking, after a good first entry.
struct Damage {
  const char* what;
  std::function<std::vector<std::uint8_t>()> archive;
};

std::vector<Damage> damages() {
  const ZipItem good{.name = "good.txt", .data = "unpacked before the failure"};
  const std::string data = test::sample_data(40'000, 9);
  return {
      {"crc mismatch",
       [=] {
         return build_zip({good, {.name = "bad.bin", .data = data, .crc = 0x12345678}});
       }},
      {"encrypted entry",
       [=] {
         return build_zip({good, {.name = "secret.bin", .data = data, .flags = 1}});
       }},
      {"unsupported method",
       [=] {
         return build_zip({good, {.name = "bz.bin", .data = data, .method = 12}});
       }},
      {"truncated archive",
       [=] {
         auto bytes = build_zip({good, {.name = "cut.bin", .data = data}});
         bytes.resize(bytes.size() - 30);
         return bytes;
       }},
      {"data shorter than declared",
       [=] {
         return build_zip({good, {.name = "short.bin", .data = data, .size = 40'001}});
       }},
      {"not an archive", [] { return std::vector<std::uint8_t>(1000, 0x50); }},
  };
}

TEST_F(PreparePayload, AFailureUsesTheFolderBesideTheProgram) {
  const std::string beside = engine::join(sys.app(), "payload");
  ASSERT_TRUE(real->create_dirs(beside));
  ASSERT_TRUE(real->create_dirs(engine::join(sys.work(), "payload")));  // second in line
  for (const auto& d : damages()) {
    EXPECT_EQ(engine::prepare_payload(sys, d.archive()), sys.beside()) << d.what;
  }
}

// One bad entry among many unpacked at once, wherever it stands: the largest entry, a
// small one, the last in the directory. The fallback is used as it is, nothing of the
// archive stays in the temporary folder, and the names that climb out beside the bad
// entry were passed over.
TEST_F(PreparePayload, AFailingEntryAmongManyEndsInTheFallbacks) {
  const std::string beside = engine::join(sys.app(), "payload");
  ASSERT_TRUE(real->create_dirs(beside));
  write(engine::join(beside, "korvalen-connect.exe"), "the fallback's client");
  const std::string tag = std::to_string(real->current_process_id());
  struct Fault {
    const char* what;
    ZipItem (*bad)(std::string name, std::string data);
  };
  const Fault faults[] = {
      {"crc mismatch", [](std::string n, std::string d) { return ZipItem{.name = n, .data = d, .crc = 0x1234}; }},
      {"encrypted", [](std::string n, std::string d) { return ZipItem{.name = n, .data = d, .flags = 1}; }},
      {"longer than declared",
       [](std::string n, std::string d) {
         const auto size = static_cast<std::uint32_t>(d.size() / 2);
         return ZipItem{.name = n, .data = d, .size = size};
       }},
  };
  const std::size_t positions[] = {0, 9, 19};  // the largest, a small one, the last
  for (const auto& fault : faults) {
    for (const std::size_t position : positions) {
      SCOPED_TRACE(std::string(fault.what) + " at " + std::to_string(position));
      std::vector<ZipItem> items;
      for (std::size_t i = 0; i < 20; ++i) {
        const std::string name = "binaries\\entry" + std::to_string(i) + ".bin";
        // Every entry large enough to be unpacked side by side with the others.
        const std::string data = test::sample_data(i == 0 ? 400'000 : 66'000 + 1'000 * i, 300 + i);
        items.push_back(i == position ? fault.bad(name, data) : ZipItem{.name = name, .data = data});
      }
      items.insert(items.begin() + 5, ZipItem{.name = "..\\climbs-" + tag, .data = "out"});
      items.insert(items.begin() + 12, ZipItem{.name = "C:\\korvalen-climbs-" + tag, .data = "out"});
      EXPECT_EQ(engine::prepare_payload(sys, build_zip(items)), sys.beside());
      EXPECT_FALSE(exists(sys.payload()));
      EXPECT_EQ(tree(sys.temp()), std::set<std::string>{});
      EXPECT_EQ(tree(beside), std::set<std::string>{"korvalen-connect.exe"});
      EXPECT_EQ(contents(engine::join(beside, "korvalen-connect.exe")), "the fallback's client");
      EXPECT_FALSE(exists("C:\\korvalen-climbs-" + tag));
    }
  }
}

TEST_F(PreparePayload, AFailureUsesTheWorkingFolderNext) {
  ASSERT_TRUE(real->create_dirs(engine::join(sys.work(), "payload")));
  for (const auto& d : damages()) {
    EXPECT_EQ(engine::prepare_payload(sys, d.archive()), (Payload{"payload", false})) << d.what;
  }
}

TEST_F(PreparePayload, AFailureWithNoFallbackGivesTheMessage) {
  for (const auto& d : damages()) {
    const auto result = engine::prepare_payload(sys, d.archive());
    ASSERT_FALSE(result) << d.what;
    EXPECT_EQ(result.error().text, kNoPayload) << d.what;
    // What was unpacked before the failure is gone again.
    EXPECT_FALSE(exists(sys.payload())) << d.what;
  }
}

TEST_F(PreparePayload, AFileNamedPayloadIsNoFallback) {
  const auto bad = damages().front().archive();
  write(engine::join(sys.app(), "payload"), "a file");
  const auto result = engine::prepare_payload(sys, bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kNoPayload);

  write(engine::join(sys.work(), "payload"), "a file too");
  EXPECT_FALSE(engine::prepare_payload(sys, bad));

  ASSERT_TRUE(real->remove_file(engine::join(sys.work(), "payload")));
  ASSERT_TRUE(real->create_dirs(engine::join(sys.work(), "payload")));
  EXPECT_EQ(engine::prepare_payload(sys, bad), (Payload{"payload", false}));
}

// A sound archive never leads to the fallbacks: what a program planted beside the setup
// program or in the working folder is not used because the temporary folder cannot be
// written.
TEST_F(PreparePayload, AnUnwritableTemporaryFolderGivesTheMessageNotTheFallbacks) {
  const auto archive = build_zip({{.name = "korvalen-connect.exe", .data = "client"}});
  ASSERT_TRUE(real->create_dirs(engine::join(sys.app(), "payload")));
  ASSERT_TRUE(real->create_dirs(engine::join(sys.work(), "payload")));
  const std::string temp = sys.temp();

  sys.fail_create_dirs = [&](std::string_view path) { return path.starts_with(temp + "korvalen-payload"); };
  auto result = engine::prepare_payload(sys, archive);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kNoPayload);
  EXPECT_EQ(tree(temp), std::set<std::string>{});

  // An entry's folder or file that cannot be written: the same, and the folder goes.
  sys.fail_create_dirs = [&](std::string_view path) { return path.ends_with("\\binaries"); };
  result = engine::prepare_payload(sys, build_zip({{.name = "binaries\\x.exe", .data = "x"}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kNoPayload);
  sys.fail_create_dirs = nullptr;
  sys.fail_create_file = [&](std::string_view path) { return path.ends_with("korvalen-connect.exe"); };
  result = engine::prepare_payload(sys, archive);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kNoPayload);
  EXPECT_EQ(tree(temp), std::set<std::string>{});

  sys.fail_create_file = nullptr;
  sys.no_temp = true;
  result = engine::prepare_payload(sys, archive);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kNoPayload);
}

// What stands at the payload folder and is not an earlier run's unpack folder (a plain
// folder of the user's, a file, a link to a folder of the user's) is neither removed nor
// unpacked into or through: the archive goes into a new folder beside it, created
// exclusively under a name of its own, which is removed afterwards.
TEST_F(PreparePayload, WhatStandsAtThePayloadFolderIsLeftAloneUnlessOurs) {
  const auto archive = build_zip({{.name = "korvalen-connect.exe", .data = "client"}});
  const std::string documents = engine::join(scratch, "documents");
  ASSERT_TRUE(real->create_dirs(documents));
  write(documents + "\\letter.txt", "the user's letter");
  struct Case {
    const char* name;
    std::function<bool()> plant;  // false: this system cannot make it
    std::function<void()> check;  // what was planted is as it was
  };
  const Case cases[] = {
      {"a plain folder of the user's",
       [&] {
         write(sys.payload() + "\\korvalen-connect.exe", "the user's own");
         return true;
       },
       [&] { EXPECT_EQ(contents(sys.payload() + "\\korvalen-connect.exe"), "the user's own"); }},
      {"a file",
       [&] {
         (void)real->remove_tree(sys.payload());
         write(sys.payload(), "a file of the user's");
         return true;
       },
       [&] { EXPECT_EQ(contents(sys.payload()), "a file of the user's"); }},
      {"a link to a folder of the user's",
       [&] {
         (void)real->remove_file(sys.payload());
         return test::make_dir_link(*real, sys.payload(), documents);
       },
       [&] { EXPECT_TRUE(real->entry_info(sys.payload()).value_or(os::DirEntry{}).is_name_surrogate); }},
  };
  ASSERT_TRUE(real->create_dirs(sys.payload()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.plant()) {
      std::cout << "[   NOTE   ] " << c.name << ": not made on this system\n";
      continue;
    }
    const auto result = engine::prepare_payload(sys, archive);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_TRUE(result->unpacked);
    EXPECT_TRUE(result->folder.starts_with(sys.payload() + "-")) << result->folder;
    EXPECT_EQ(contents(result->folder + "\\korvalen-connect.exe"), "client");
    c.check();
    EXPECT_EQ(contents(documents + "\\letter.txt"), "the user's letter");
    EXPECT_EQ(tree(documents), std::set<std::string>{"letter.txt"});
    engine::remove_unpacked_payload(sys, *result);
    EXPECT_FALSE(exists(result->folder));
  }
  (void)test::remove_dir_link(sys.payload());
}

// The first name drawn beside the payload folder is taken already (by a folder of
// another program, left alone): the next one is drawn.
TEST_F(PreparePayload, ATakenNameBesideIsPassedOver) {
  const auto archive = build_zip({{.name = "korvalen-connect.exe", .data = "client"}});
  write(sys.payload(), "a file");
  // (digits are drawn from the low end of the bits)
  sys.randoms = {0x0123456789abcdefULL, 0x1111111111111111ULL};
  const std::string taken = sys.payload() + "-fedcba9876543210";
  const std::string fresh = sys.payload() + "-1111111111111111";
  ASSERT_TRUE(real->create_dirs(taken));
  write(taken + "\\korvalen-connect.exe", "planted");
  const auto result = engine::prepare_payload(sys, archive);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, (Payload{fresh, true}));
  EXPECT_EQ(contents(fresh + "\\korvalen-connect.exe"), "client");
  EXPECT_EQ(contents(taken + "\\korvalen-connect.exe"), "planted");
  engine::remove_unpacked_payload(sys, *result);
  EXPECT_FALSE(exists(fresh));
  EXPECT_TRUE(exists(taken));
}

// The folder unpacked into is this process's alone from its first moment, and held so
// that it cannot be moved aside while the install uses it.
TEST_F(PreparePayload, TheUnpackFolderIsPrivateAndHeld) {
  // What the folder is made with: a protected DACL for the administrators and the
  // system (and the own user when not elevated), owned by the administrators.
  const bool on_host = test::platform_description() == "host stand-in";
  if (on_host) {
    EXPECT_EQ(os::private_access_text(), "mode 700");
  } else if (test::runs_elevated()) {
    EXPECT_EQ(os::private_access_text(), "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)");
  } else {
    EXPECT_TRUE(os::private_access_text().starts_with("D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-"))
        << os::private_access_text();
  }

  const auto archive = build_zip({{.name = "binaries\\korvalen-service.exe", .data = "service"}});
  const auto result = engine::prepare_payload(sys, archive);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_TRUE(exists(result->folder + "\\binaries\\korvalen-service.exe"));
  const std::string platform = test::platform_description();
  if (platform.starts_with("Wine")) {
    engine::remove_unpacked_payload(sys, *result);
    EXPECT_FALSE(exists(result->folder));
    GTEST_SKIP() << "Wine keeps no security descriptor on files (it shows one made from the Unix mode) "
                    "and lets a held folder be renamed";
  }
  // As the system reads it back.
  const auto access = test::folder_access(*real, result->folder);
  ASSERT_TRUE(access.read) << access.error;
  EXPECT_TRUE(access.is_protected);
  EXPECT_EQ(access.entries, test::private_folder_entries());
  if (test::runs_elevated()) EXPECT_EQ(access.owner, "S-1-5-32-544");
  if (!on_host) {  // the host has no sharing modes
    EXPECT_FALSE(test::rename_path(*real, result->folder, result->folder + "-moved"));
    EXPECT_TRUE(exists(result->folder + "\\binaries\\korvalen-service.exe"));
  }
  engine::remove_unpacked_payload(sys, *result);
  EXPECT_FALSE(exists(result->folder));
}

const std::vector<std::string> kShippedNames = {
    "binaries\\geoip.dat",    "binaries\\geosite.dat", "binaries\\hysteria.exe", "binaries\\korvalen-service.exe",
    "binaries\\sing-box.exe", "binaries\\wintun.dll",  "binaries\\xray.exe",     "resources\\icon.ico",
    "korvalen-connect.exe",
};

TEST(EmbeddedPayload, HoldsTheShippedEntriesInOrder) {
  EXPECT_EQ(engine::payload_entry_names(engine::embedded_payload()), kShippedNames);
  EXPECT_TRUE(engine::payload_entry_names(std::span<const std::uint8_t>()).empty());
}

// Deflated entries back to back from the first byte, each without data descriptor,
// extra field or comment; then the directory; then the end record as the last 22 bytes.
TEST(EmbeddedPayload, HasThePlainForm) {
  const auto bytes = engine::embedded_payload();
  const auto u16 = [&](std::size_t at) { return std::uint32_t(bytes[at] | (bytes[at + 1] << 8)); };
  const auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  ASSERT_GE(bytes.size(), 22u);
  const std::size_t end = bytes.size() - 22;
  EXPECT_EQ(u32(end), 0x06054b50u);
  EXPECT_EQ(u16(end + 20), 0u) << "no archive comment";
  const std::size_t count = u16(end + 10);
  const std::size_t directory = u32(end + 16);
  EXPECT_EQ(directory + u32(end + 12), end);
  std::size_t local = 0, central = directory;
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(u32(central), 0x02014b50u) << i;
    EXPECT_EQ(u16(central + 10), 8u) << "deflate";
    EXPECT_EQ(u16(central + 8) & 0x9, 0u) << "neither encrypted nor with a data descriptor";
    EXPECT_EQ(u16(central + 30) + u16(central + 32), 0u) << "no extra field, no comment";
    EXPECT_EQ(u32(central + 42), local) << "data one after another";
    ASSERT_EQ(u32(local), 0x04034b50u) << i;
    EXPECT_EQ(u16(local + 28), 0u) << "no local extra field";
    const std::string name(reinterpret_cast<const char*>(&bytes[central + 46]), u16(central + 28));
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_FALSE(name.ends_with('\\')) << "no folder entries";
    local += 30 + u16(local + 26) + u32(central + 20);
    central += 46 + u16(central + 28);
  }
  EXPECT_EQ(local, directory);
  EXPECT_EQ(central, end);
}

TEST_F(PreparePayload, UnpacksTheEmbeddedArchive) {
  EXPECT_EQ(engine::prepare_payload(sys), sys.unpacked());
  for (const auto& name : kShippedNames) EXPECT_TRUE(exists(engine::join(sys.payload(), name))) << name;
}

}  // namespace

// The file-system calls of os::System, against the backend of the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/test_system.hpp"
#include "support/working_folder.hpp"

#ifdef _WIN32
#include <windows.h>

#include "os/win32/util.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/host/host_system.hpp"
#endif

namespace {

// Tests use these two to skip or relax checks on backends whose platform description shows they
// cannot meet them.
bool on_wine() { return test::platform_description().starts_with("Wine"); }
bool on_host() { return test::platform_description() == "host stand-in"; }

// Sets the read-only attribute, or on the host takes the write permission away.
bool make_read_only(os::System& sys, const std::string& path) {
#ifdef _WIN32
  (void)sys;
  // This replaces every attribute with read-only alone, and a nonzero result means the call
  // succeeded.
  return SetFileAttributesW(os::win32::wide(path).c_str(), FILE_ATTRIBUTE_READONLY) != 0;
#else
  // Only a HostSystem can map the path to a host path, so with any other backend the helper
  // returns false.
  auto* host = dynamic_cast<os::HostSystem*>(&sys);
  // Mode 0444 leaves read permission for everyone and write permission for no one.
  return host != nullptr && ::chmod(host->to_host(path).c_str(), 0444) == 0;
#endif
}

// Makes an empty file without going through the backend, as another program would;
// on the host the folder then shows a later modification time, as it would a moment on.
bool make_file_behind_the_backend(os::System& sys, const std::string& folder, const std::string& name) {
#ifdef _WIN32
  (void)sys;
  // CREATE_NEW fails when the name already exists, so the helper never overwrites an entry.
  const HANDLE h = CreateFileW(os::win32::wide(folder + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  // The helper succeeds only if both the open and the close succeed.
  return h != INVALID_HANDLE_VALUE && CloseHandle(h);
#else
  auto* host = dynamic_cast<os::HostSystem*>(&sys);
  if (host == nullptr) return false;
  const auto dir = host->to_host(folder);
  // O_EXCL, like CREATE_NEW, makes the open fail on an existing name.
  const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0 || ::close(fd) != 0) return false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  // The first time is the access time and the second the modification time. Only the modification
  // time moves, one second past what stat read, so it differs even when both happen within one
  // second.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 1;
  return ::utimensat(AT_FDCWD, dir.c_str(), times, 0) == 0;
#endif
}

// A system error's text: a message, a blank, then "(os error N)" with the error's code.
void expect_os_error(const os::Error& error) {
  // For example, code 2 gives the tail " (os error 2)". The text must be longer than the tail, so
  // some message stands before it.
  const std::string tail = " (os error " + std::to_string(error.code) + ")";
  EXPECT_NE(error.code, 0u) << error.text;
  EXPECT_TRUE(error.text.size() > tail.size() && error.text.ends_with(tail)) << error.text;
}

class Files : public testing::Test {
 protected:
  // Each test gets a fresh scratch folder. TearDown ignores whether removing it succeeds.
  void SetUp() override { dir = test::scratch_folder(*sys, "files"); }
  void TearDown() override { (void)sys->remove_tree(dir); }

  // The parts are joined with a backslash only. rel may hold further separators, as in "a\\b\\c".
  std::string at(std::string_view rel) const { return dir + "\\" + std::string(rel); }

  // An ASSERT failing here returns only from this helper, so the calling test goes on after a
  // failed write.
  void write(const std::string& path, std::string_view content) {
    auto file = sys->create_file(path);
    ASSERT_TRUE(file) << path << ": " << file.error().text;
    const auto* bytes = reinterpret_cast<const std::byte*>(content.data());
    ASSERT_TRUE((*file)->write({bytes, content.size()}));
    ASSERT_TRUE((*file)->close());
  }

  bool exists(const std::string& path) { return sys->stat(path).has_value(); }

  // A failed listing and failed entries count as nonfatal failures. Failed entries are dropped, so
  // the result can be shorter than the listing.
  std::vector<os::DirEntry> entries(const std::string& folder) {
    std::vector<os::DirEntry> out;
    auto listed = sys->list(folder);
    EXPECT_TRUE(listed) << folder << ": " << (listed ? "" : listed.error().text);
    if (!listed) return out;
    for (auto& e : *listed) {
      EXPECT_TRUE(e) << (e ? "" : e.error().text);
      if (e) out.push_back(*e);
    }
    return out;
  }

  std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    // The names keep the backend's order, and later tests compare that order exactly.
    for (const auto& e : entries(folder)) out.push_back(e.name);
    return out;
  }

  std::unique_ptr<os::System> sys = test::make_system();
  std::string dir;
};

// ---- stat ------------------------------------------------------------------

TEST_F(Files, StatKinds) {
  write(at("file.txt"), "x");
  ASSERT_TRUE(sys->create_dirs(at("folder")));
  struct Case {
    std::string path;
    // (kept) Here an empty kind means stat must fail with a system error.
    std::optional<os::FileKind> kind;  // nothing: the call fails
  };
  const Case cases[] = {
      {at("file.txt"), os::FileKind::File},
      {at("FILE.TXT"), os::FileKind::File},  // names match in any letter case
      {at("folder"), os::FileKind::Directory},
      {at("folder\\"), os::FileKind::Directory},
      {at("folder/"), os::FileKind::Directory},
      {"C:\\", os::FileKind::Directory},
      {at("missing"), std::nullopt},
      {at("missing\\deeper.txt"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = sys->stat(c.path);
    if (c.kind) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().text;
      EXPECT_EQ(*got, *c.kind) << c.path;
    } else {
      // Inside the loop an ASSERT stops at the first case that goes wrong.
      ASSERT_FALSE(got) << c.path;
      expect_os_error(got.error());
    }
  }
}

// ---- list ------------------------------------------------------------------

TEST_F(Files, ListReportsNamesFolderFlagAndListedSizes) {
  write(at("small.txt"), "hello");
  // This is one byte short of 1024 * 1024.
  write(at("big.bin"), std::string(1048575, 'b'));
  write(at("empty"), "");
  // The non-ASCII name must come back from the listing byte for byte, with its size of 4.
  write(at("Файл – ü.txt"), "1234");
  ASSERT_TRUE(sys->create_dirs(at("sub")));
  write(at("sub\\inner.txt"), std::string(5000, 'i'));

  struct Want {
    bool is_dir;
    std::uint64_t size;
  };
  const std::map<std::string, Want> want = {
      {"small.txt", {false, 5}}, {"big.bin", {false, 1048575}},   {"empty", {false, 0}},
      {"Файл – ü.txt", {false, 4}}, {"sub", {true, 0}},
  };
  const auto got = entries(dir);
  // The names are unique and each one must be a key of want, so matching counts make the two sets
  // equal.
  ASSERT_EQ(got.size(), want.size());
  for (const auto& e : got) {
    const auto it = want.find(e.name);
    ASSERT_NE(it, want.end()) << "unexpected entry " << e.name;
    EXPECT_EQ(e.is_dir, it->second.is_dir) << e.name;
    // Plain files and folders are never name surrogates. FileLinks checks that a link is one.
    EXPECT_FALSE(e.is_name_surrogate) << e.name;
    EXPECT_EQ(e.size, it->second.size) << e.name;  // a folder lists 0, whatever it holds
  }
}

TEST_F(Files, ListOrderAndSpellingsOfTheFolder) {
  for (const char* name : {"beta", "Zeta", "_under", "Alpha", "gamma"}) write(at(name), "");
  // Case-insensitive name order, as NTFS and Wine list ("_" sorts after the letters).
  const std::vector<std::string> order = {"Alpha", "beta", "gamma", "Zeta", "_under"};
  // Comparing whole vectors makes the listing order itself part of what is checked.
  EXPECT_EQ(names(dir), order);
  // A trailing separator of either kind names the same folder.
  EXPECT_EQ(names(dir + "\\"), order);
  EXPECT_EQ(names(dir + "/"), order);
}

TEST_F(Files, ListDriveRootHasNoDotEntries) {
  const auto got = entries("C:\\");
  // The drive root is checked for . and .. because a root listing is where they could otherwise
  // show up.
  const auto dot = std::find_if(got.begin(), got.end(), [](const auto& e) { return e.name == "." || e.name == ".."; });
  EXPECT_EQ(dot, got.end());
  const auto tests = std::find_if(got.begin(), got.end(), [](const auto& e) { return e.name == "korvalen-tests"; });
  ASSERT_NE(tests, got.end());
  EXPECT_TRUE(tests->is_dir);
}

TEST_F(Files, ListFailures) {
  write(at("file.txt"), "x");
  // Listing fails both for a missing path and for a path that is a file.
  for (const std::string& path : {at("missing"), at("file.txt")}) {
    const auto got = sys->list(path);
    ASSERT_FALSE(got) << path;
    expect_os_error(got.error());
  }
}

TEST_F(Files, EmptyFolderListsNothing) {
  ASSERT_TRUE(sys->create_dirs(at("empty")));
  // An empty folder lists successfully and yields no entries; it does not fail.
  const auto got = sys->list(at("empty"));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_TRUE(got->empty());
}

// ---- create_dirs -------------------------------------------------------------

TEST_F(Files, CreateDirsMakesParentsAndAcceptsExistingFolders) {
  const std::string deep = at("a\\b\\c");
  ASSERT_TRUE(sys->create_dirs(deep));
  EXPECT_EQ(sys->stat(deep), os::FileKind::Directory);
  EXPECT_TRUE(sys->create_dirs(deep));           // already there
  EXPECT_TRUE(sys->create_dirs(at("a\\b\\")));  // trailing separator
  EXPECT_TRUE(sys->create_dirs(at("A\\B")));    // other letter case
  EXPECT_TRUE(sys->create_dirs(at("a/b/d")));
  EXPECT_EQ(sys->stat(at("a\\b\\d")), os::FileKind::Directory);
}

TEST_F(Files, CreateDirsFailsOnAFile) {
  write(at("file.txt"), "keep");
  // Each case fails: the file itself, then paths that pass through it one and two levels deep.
  for (const std::string& path : {at("file.txt"), at("file.txt\\sub"), at("file.txt\\sub\\deeper")}) {
    const auto made = sys->create_dirs(path);
    ASSERT_FALSE(made) << path;
    expect_os_error(made.error());
  }
  // A failed call must leave the file's content as it was.
  EXPECT_EQ(sys->read_file(at("file.txt")), "keep");
}

// ---- remove_tree -------------------------------------------------------------

TEST_F(Files, RemoveTreeRemovesEverythingBelow) {
  const std::string tree = at("tree");
  ASSERT_TRUE(sys->create_dirs(tree + "\\a\\b\\c"));
  ASSERT_TRUE(sys->create_dirs(tree + "\\empty"));
  write(tree + "\\top.txt", "1");
  write(tree + "\\a\\mid.txt", "2");
  write(tree + "\\a\\b\\c\\leaf.bin", std::string(70000, 'x'));
  write(at("beside.txt"), "stays");

  ASSERT_TRUE(sys->remove_tree(tree));
  EXPECT_FALSE(exists(tree));
  // Only the named tree goes; the sibling beside.txt stays.
  EXPECT_EQ(names(dir), std::vector<std::string>{"beside.txt"});
}

TEST_F(Files, RemoveTreeOfMissingPathFails) {
  const auto removed = sys->remove_tree(at("missing"));
  ASSERT_FALSE(removed);
  // Removing a missing path is an error, not a no-op.
  expect_os_error(removed.error());
}

TEST_F(Files, RemoveTreeRemovesReadOnlyFiles) {
  const std::string tree = at("tree");
  ASSERT_TRUE(sys->create_dirs(tree + "\\sub"));
  write(tree + "\\ro.txt", "r");
  write(tree + "\\sub\\ro2.txt", "r");
  // The files are read-only at two depths, and remove_tree must still remove both.
  ASSERT_TRUE(make_read_only(*sys, tree + "\\ro.txt"));
  ASSERT_TRUE(make_read_only(*sys, tree + "\\sub\\ro2.txt"));
  const auto removed = sys->remove_tree(tree);
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_FALSE(exists(tree));
}

TEST_F(Files, RemoveTreeKeepsGoingPastAnOpenFile) {
  if (on_host()) GTEST_SKIP() << "the host deletes files that are open";
  const std::string tree = at("tree");
  ASSERT_TRUE(sys->create_dirs(tree + "\\a"));
  ASSERT_TRUE(sys->create_dirs(tree + "\\b"));
  write(tree + "\\b\\free.txt", "f");
  write(tree + "\\z.txt", "z");
  auto held = sys->create_file(tree + "\\a\\held.txt");  // opened without delete sharing
  ASSERT_TRUE(held) << held.error().text;

  // The call fails on the held file yet removes what it can. b and z.txt are gone, and z.txt sorts
  // after "a", so removal went on past the failure.
  const auto removed = sys->remove_tree(tree);
  ASSERT_FALSE(removed);
  expect_os_error(removed.error());
  EXPECT_TRUE(exists(tree + "\\a\\held.txt"));
  EXPECT_FALSE(exists(tree + "\\b"));
  EXPECT_FALSE(exists(tree + "\\z.txt"));

  ASSERT_TRUE((*held)->close());
  // Once the handle is closed, the same call removes what was left.
  const auto again = sys->remove_tree(tree);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_FALSE(exists(tree));
}

// ---- links -------------------------------------------------------------------

class FileLinks : public Files {
 protected:
  // The target holds keep.txt and inner\deep.txt, while tree holds only the link. A skip here in
  // SetUp also skips the test body.
  void SetUp() override {
    Files::SetUp();
    target = at("target");
    ASSERT_TRUE(sys->create_dirs(target + "\\inner"));
    write(target + "\\keep.txt", std::string(3000, 'k'));
    write(target + "\\inner\\deep.txt", "d");
    ASSERT_TRUE(sys->create_dirs(at("tree")));
    link = at("tree\\link");
    if (!test::make_dir_link(*sys, link, target)) {
      if (on_wine()) GTEST_SKIP() << "no folder link could be made under this Wine";
      FAIL() << "cannot make a folder link on " << test::platform_description();
    }
  }

  // The target's two files are read back to confirm that removal did not go through the link.
  void expect_target_untouched() {
    EXPECT_EQ(sys->read_file(target + "\\keep.txt"), std::string(3000, 'k'));
    EXPECT_EQ(sys->read_file(target + "\\inner\\deep.txt"), "d");
  }

  std::string target;
  std::string link;
};

TEST_F(FileLinks, ListsAsNameSurrogateWithItsOwnSize) {
  const auto got = entries(at("tree"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "link");
  EXPECT_TRUE(got[0].is_name_surrogate);
  EXPECT_TRUE(got[0].is_dir);
  // The link lists with its own size of 0, although its target holds a 3000-byte file.
  EXPECT_EQ(got[0].size, 0u);
}

TEST_F(FileLinks, StatFollowsTheLink) {
  EXPECT_EQ(sys->stat(link), os::FileKind::Directory);
  EXPECT_EQ(sys->stat(link + "\\keep.txt"), os::FileKind::File);
  // Listing through the link shows the target's own entries.
  EXPECT_EQ(names(link), (std::vector<std::string>{"inner", "keep.txt"}));
}

TEST_F(FileLinks, RemoveTreeRemovesLinksWithoutFollowing) {
  write(at("tree\\file.txt"), "f");
  // On Wine the removal still runs, so the target is checked for damage before the test is
  // skipped.
  if (on_wine()) {
    (void)sys->remove_tree(at("tree"));
    expect_target_untouched();
    GTEST_SKIP() << "Wine cannot remove a link to a folder (RemoveDirectoryW follows it)";
  }
  ASSERT_TRUE(sys->remove_tree(at("tree")));
  EXPECT_FALSE(exists(at("tree")));
  expect_target_untouched();
}

TEST_F(FileLinks, RemoveTreeOfTheLinkItselfRemovesOnlyTheLink) {
  if (on_wine()) {
    (void)sys->remove_tree(link);
    expect_target_untouched();
    GTEST_SKIP() << "Wine cannot remove a link to a folder (RemoveDirectoryW follows it)";
  }
  // Removing the link's own path removes the link alone and leaves tree empty.
  ASSERT_TRUE(sys->remove_tree(link));
  EXPECT_FALSE(exists(link));
  EXPECT_TRUE(names(at("tree")).empty());
  expect_target_untouched();
}

// ---- single files --------------------------------------------------------------

TEST_F(Files, CreateFileTruncatesAndWritesInPieces) {
  write(at("f.txt"), std::string(10000, 'o'));
  // Opening in other letter case reaches the existing 10000-byte f.txt and truncates it.
  auto file = sys->create_file(at("F.TXT"));  // the same file in another letter case
  ASSERT_TRUE(file) << file.error().text;
  for (std::string_view piece : {"new ", "content"}) {
    ASSERT_TRUE((*file)->write({reinterpret_cast<const std::byte*>(piece.data()), piece.size()}));
  }
  ASSERT_TRUE((*file)->close());
  EXPECT_TRUE((*file)->close());  // a second close does nothing
  EXPECT_EQ(sys->read_file(at("f.txt")), "new content");
  // No second entry appears for the other spelling.
  EXPECT_EQ(names(dir), std::vector<std::string>{"f.txt"});
}

TEST_F(Files, FileWriterClosesWhenDestroyed) {
  {
    // The writer is destroyed at the closing brace without close being called.
    auto file = sys->create_file(at("f.bin"));
    ASSERT_TRUE(file) << file.error().text;
    const std::string data(200000, '\x7f');
    ASSERT_TRUE((*file)->write({reinterpret_cast<const std::byte*>(data.data()), data.size()}));
  }
  EXPECT_EQ(sys->read_file(at("f.bin")), std::string(200000, '\x7f'));
  const auto removed = sys->remove_file(at("f.bin"));  // fails while a handle is still open
  EXPECT_TRUE(removed) << removed.error().text;
}

TEST_F(Files, CreateAndReadFailures) {
  ASSERT_TRUE(sys->create_dirs(at("folder")));
  // create_file does not make missing parent folders.
  const auto created = sys->create_file(at("missing\\f.txt"));
  ASSERT_FALSE(created);
  expect_os_error(created.error());
  // Reading a missing file and reading a folder both fail.
  for (const std::string& path : {at("missing.txt"), at("folder")}) {
    const auto read = sys->read_file(path);
    ASSERT_FALSE(read) << path;
    expect_os_error(read.error());
  }
}

TEST_F(Files, CopyFileReplacesAnExistingFile) {
  write(at("from.txt"), "short");
  write(at("to.txt"), std::string(4096, 'L'));
  // The 4096-byte target ends as exactly "short", so no old bytes are left after the copied ones.
  ASSERT_TRUE(sys->copy_file(at("from.txt"), at("to.txt")));
  EXPECT_EQ(sys->read_file(at("to.txt")), "short");
  EXPECT_EQ(sys->read_file(at("from.txt")), "short");
  ASSERT_TRUE(sys->copy_file(at("from.txt"), at("new.txt")));
  EXPECT_EQ(sys->read_file(at("new.txt")), "short");
}

TEST_F(Files, CopyFileFailures) {
  write(at("from.txt"), "x");
  ASSERT_TRUE(sys->create_dirs(at("folder")));
  write(at("folder\\inside.txt"), "in");
  struct Case {
    std::string from, to;
  };
  // Copying onto itself, in other letter case, must fail, and the check on from.txt after the loop
  // shows the source kept its content.
  const Case cases[] = {
      {at("from.txt"), at("folder")},         // onto a folder
      {at("missing.txt"), at("to.txt")},      // no source
      {at("from.txt"), at("nowhere\\x.txt")}, // no target folder
      {at("from.txt"), at("FROM.TXT")},         // onto itself
  };
  for (const auto& c : cases) {
    const auto copied = sys->copy_file(c.from, c.to);
    ASSERT_FALSE(copied) << c.from << " -> " << c.to;
    expect_os_error(copied.error());
  }
  EXPECT_EQ(sys->stat(at("folder")), os::FileKind::Directory);
  EXPECT_EQ(sys->read_file(at("folder\\inside.txt")), "in");
  EXPECT_EQ(sys->read_file(at("from.txt")), "x");
}

// Copies that the process writes and then uses: copied from a held source, or made
// exclusively and held until let go.
TEST_F(Files, HeldCopies) {
  write(at("from.txt"), "the program");
  write(at("to.txt"), std::string(4096, 'L'));
  // copy_held_file replaces an existing target, just as copy_file does.
  ASSERT_TRUE(sys->copy_held_file(at("from.txt"), at("to.txt")));
  EXPECT_EQ(sys->read_file(at("to.txt")), "the program");
  // Copying onto itself fails and leaves the source whole.
  const auto onto_itself = sys->copy_held_file(at("from.txt"), at("FROM.TXT"));
  EXPECT_FALSE(onto_itself);
  EXPECT_EQ(sys->read_file(at("from.txt")), "the program");
  EXPECT_FALSE(sys->copy_held_file(at("missing.txt"), at("new.txt")));

  // Made exclusively: whatever stands at the name stays as it was.
  write(at("taken.exe"), "someone else's");
  const auto refused = sys->create_file_copy(at("from.txt"), at("taken.exe"));
  ASSERT_FALSE(refused);
  expect_os_error(refused.error());
  EXPECT_EQ(sys->read_file(at("taken.exe")), "someone else's");
  // With a missing source, no partial file is left at the name.
  EXPECT_FALSE(sys->create_file_copy(at("missing.txt"), at("fresh.exe")));
  EXPECT_FALSE(exists(at("fresh.exe")));

  auto held = sys->create_file_copy(at("from.txt"), at("fresh.exe"));
  ASSERT_TRUE(held) << held.error().text;
  EXPECT_EQ(sys->read_file(at("fresh.exe")), "the program");  // readable meanwhile
  if (!on_host()) {  // the host has no sharing modes
    EXPECT_FALSE(sys->create_file(at("fresh.exe")));
    EXPECT_FALSE(sys->remove_file(at("fresh.exe")));
    EXPECT_FALSE(test::rename_path(*sys, at("fresh.exe"), at("moved.exe")));
  }
  // Resetting destroys the held object, which releases the copy so that it can be removed.
  held->reset();
  EXPECT_EQ(sys->read_file(at("fresh.exe")), "the program");
  EXPECT_TRUE(sys->remove_file(at("fresh.exe")));
}

TEST_F(Files, PrivateFoldersAreMadeExclusively) {
  ASSERT_TRUE(sys->create_dirs(at("folder")));
  write(at("file"), "x");
  for (const char* taken : {"folder", "file", "missing\\below"}) {
    // Each case is refused: an existing folder, an existing file, and a name whose parent is
    // missing.
    const auto made = sys->create_private_dir(at(taken));
    ASSERT_FALSE(made) << taken;
    expect_os_error(made.error());
  }
  EXPECT_EQ(sys->read_file(at("file")), "x");
  auto made = sys->create_private_dir(at("private"));
  ASSERT_TRUE(made) << made.error().text;
  write(at("private\\inside.txt"), "in");  // this process writes into it
  EXPECT_EQ(sys->read_file(at("private\\inside.txt")), "in");
  // Releasing the held folder lets remove_tree take it.
  made->reset();
  EXPECT_TRUE(sys->remove_tree(at("private")));
}

// A reinstall writes the new bytes into a file of its own in place; whatever else stands
// at the name (a link, a second name of another file, a file others may change, a
// folder, a file of that name in another folder) is left as it is.
TEST_F(Files, OverwriteOwnFileWritesOnlyIntoAPlainFileOfItsOwn) {
  write(at("new.exe"), "the new program");
  write(at("outside.txt"), "the user's letter");
  ASSERT_TRUE(sys->create_dirs(at("folder")));
  // overwrite_own_file writes only to a name that resolves inside this held folder.
  auto folder = sys->hold_dir(at("folder"));
  ASSERT_TRUE(folder) << folder.error().text;
  const auto into = [&](const std::string& to) { return sys->overwrite_own_file(**folder, to, at("new.exe")); };

  struct Case {
    const char* name;
    std::function<bool(const std::string&)> plant;
  } refused[] = {
      {"a link to another file", [&](const std::string& p) { return test::make_file_link(*sys, p, at("outside.txt")); }},
      {"a second name of another file", [&](const std::string& p) { return test::make_hard_link(*sys, p, at("outside.txt")); }},
      {"a file others may change",
       [&](const std::string& p) {
         write(p, "theirs");
         return test::open_to_everyone(*sys, p);
       }},
      {"a folder", [&](const std::string& p) { return sys->create_dirs(p).has_value(); }},
      {"nothing", [](const std::string&) { return true; }},
  };
  int n = 0;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Each case gets its own name, from case0.exe to case4.exe.
    const std::string to = at("folder\\case" + std::to_string(n++) + ".exe");
    if (!c.plant(to)) {
      ADD_FAILURE() << "could not plant it";
      continue;
    }
    // Before may be a failure, for a folder or for nothing at the name. Both the success of a read
    // and its content must stay the same.
    const auto before = sys->read_file(to);
    EXPECT_FALSE(into(to));
    EXPECT_EQ(sys->read_file(to).has_value(), before.has_value());
    if (before) EXPECT_EQ(*sys->read_file(to), *before);
    // The outside file staying unchanged shows that no link carried the write out of the folder.
    EXPECT_EQ(sys->read_file(at("outside.txt")), "the user's letter");
  }

  // Another folder's file of the same name is not the held folder's.
  write(at("folder\\twin.exe"), "the folder's");
  write(at("twin.exe"), "the other one");
  // A path outside the held folder is refused even when the folder has a file of the same name.
  EXPECT_FALSE(into(at("twin.exe")));
  EXPECT_EQ(sys->read_file(at("folder\\twin.exe")), "the folder's");
  EXPECT_EQ(sys->read_file(at("twin.exe")), "the other one");

  // A file this process made: in place when its owner is the administrators or the
  // system (on the host, this process's user); a file of the user's own otherwise.
  const std::string own = at("folder\\own.exe");
  // 4096 bytes are longer than the 15 of "the new program". An exact match afterwards therefore
  // shows that the overwrite truncates.
  write(own, std::string(4096, 'L'));
  // This handle is opened before the overwrite. Reading through it later shows whether the bytes
  // went into the same file.
  auto earlier = sys->open_file(own);
  ASSERT_TRUE(earlier) << earlier.error().text;
  const auto owner = test::folder_access(*sys, own).owner;
  // Which outcome is expected follows from the file's owner, and both outcomes are checked.
  const bool ours = on_host() || owner == "S-1-5-32-544" || owner == "S-1-5-18";
  const auto written = into(own);
  ASSERT_EQ(written.has_value(), ours) << "owner " << owner << (written ? "" : ": " + written.error().text);
  EXPECT_EQ(sys->read_file(own), ours ? "the new program" : std::string(4096, 'L'));
  // Through what was open before: the same file, now holding the new bytes.
  std::string seen(64, '\0');
  // Up to 64 bytes are read from offset 0, and got is the count read. After an overwrite that
  // count is 15.
  const auto got = (*earlier)->read_at(0, std::as_writable_bytes(std::span(seen)));
  ASSERT_TRUE(got);
  EXPECT_EQ(seen.substr(0, *got), ours ? "the new program" : std::string(64, 'L'));
  // The skip comes after every check has run, so the test reports as skipped rather than passed.
  if (!ours) GTEST_SKIP() << "this process's files are owned by " << owner << ", not the administrators";
}

TEST_F(Files, RemoveFileAndEmptyFolder) {
  write(at("f.txt"), "x");
  ASSERT_TRUE(sys->create_dirs(at("full")));
  write(at("full\\in.txt"), "x");
  ASSERT_TRUE(sys->create_dirs(at("empty")));

  EXPECT_TRUE(sys->remove_file(at("f.txt")));
  EXPECT_FALSE(exists(at("f.txt")));
  EXPECT_TRUE(sys->remove_empty_dir(at("empty")));
  EXPECT_FALSE(exists(at("empty")));

  // Every call is made before the loop begins: removing f.txt twice, remove_file on a folder,
  // remove_empty_dir on a full folder and on a missing one.
  for (const auto& failed : {sys->remove_file(at("f.txt")), sys->remove_file(at("full")),
                             sys->remove_empty_dir(at("full")), sys->remove_empty_dir(at("missing"))}) {
    ASSERT_FALSE(failed);
    expect_os_error(failed.error());
  }
  EXPECT_EQ(sys->read_file(at("full\\in.txt")), "x");
}

// ---- letter case -----------------------------------------------------------------

// Each call finds the entry that an earlier call made, removed or renamed by case, as
// the names change one after another in one folder.
TEST_F(Files, NamesMeetTheirEntryInAnyLetterCaseAsTheFolderChanges) {
  write(at("Foo.txt"), "1");
  // A write in other case reaches the same file, and the entry keeps its first spelling, Foo.txt.
  write(at("FOO.TXT"), "2");
  EXPECT_EQ(names(dir), std::vector<std::string>{"Foo.txt"});
  EXPECT_EQ(sys->read_file(at("foo.txt")), "2");

  ASSERT_TRUE(sys->remove_file(at("fOO.txt")));
  // After a removal, a new write takes its own spelling.
  write(at("FOO.txt"), "3");
  EXPECT_EQ(names(dir), std::vector<std::string>{"FOO.txt"});

  ASSERT_TRUE(sys->copy_file(at("foo.TXT"), at("Copy.txt")));
  // The copy to COPY.TXT replaces Copy.txt and keeps the old spelling.
  ASSERT_TRUE(sys->copy_file(at("FOO.txt"), at("COPY.TXT")));
  EXPECT_EQ(names(dir), (std::vector<std::string>{"Copy.txt", "FOO.txt"}));

  ASSERT_TRUE(sys->create_dirs(at("Sub\\Deeper")));
  write(at("SUB\\DEEPER\\x.txt"), "x");
  ASSERT_TRUE(sys->remove_tree(at("sub")));
  // Once the tree is removed, it is made again in lowercase, and the listing shows sub.
  ASSERT_TRUE(sys->create_dirs(at("sub\\deeper")));
  write(at("SUB\\Deeper\\X.TXT"), "y");
  EXPECT_EQ(names(dir), (std::vector<std::string>{"Copy.txt", "FOO.txt", "sub"}));
  EXPECT_EQ(names(at("Sub\\DEEPER")), std::vector<std::string>{"X.TXT"});

  ASSERT_TRUE(sys->remove_file(at("sub\\deeper\\x.txt")));
  ASSERT_TRUE(sys->remove_empty_dir(at("SUB\\DEEPER")));
  ASSERT_TRUE(sys->create_dirs(at("sub\\DEEPER")));
  EXPECT_EQ(names(at("sub")), std::vector<std::string>{"DEEPER"});
}

// New files named in every form a path takes: relative to the working folder, with
// "." and "..", with slashes, in other letter case; each lands where the plain path is.
TEST_F(Files, NewFilesInEveryFormOfPath) {
  ASSERT_TRUE(sys->create_dirs(at("Dir\\Sub")));
  // Relative paths below resolve against the scratch folder only while this guard holds.
  const test::WorkingFolderGuard cwd(*sys, dir);
  ASSERT_TRUE(cwd.changed());
  struct Case {
    std::string written, plain;
  };
  const Case cases[] = {
      {"relative.txt", at("relative.txt")},
      {"Dir\\relative-below.txt", at("Dir\\relative-below.txt")},
      {at("Dir\\Sub\\..\\dots.txt"), at("Dir\\dots.txt")},
      {at("Dir\\.\\Sub\\dot.txt"), at("Dir\\Sub\\dot.txt")},
      {at("Dir/Sub/slashes.txt"), at("Dir\\Sub\\slashes.txt")},
      {at("DIR\\SUB\\Case.txt"), at("Dir\\Sub\\Case.txt")},
  };
  for (const auto& c : cases) {
    write(c.written, "made " + c.written);
    EXPECT_EQ(sys->read_file(c.plain), "made " + c.written) << c.written;
    // Four characters, ".txt", are cut off before "-copy.txt" is added; for example, relative.txt
    // becomes relative-copy.txt.
    const std::string copy = c.written.substr(0, c.written.size() - 4) + "-copy.txt";
    ASSERT_TRUE(sys->copy_file(c.written, copy)) << c.written;
    EXPECT_EQ(sys->read_file(c.plain.substr(0, c.plain.size() - 4) + "-copy.txt"), "made " + c.written) << copy;
  }
  // Each name keeps the spelling it was first created with, so Case.txt stays even though it was
  // written under DIR\SUB.
  EXPECT_EQ(names(at("dir\\sub")), (std::vector<std::string>{"Case-copy.txt", "Case.txt", "dot-copy.txt", "dot.txt",
                                                                "slashes-copy.txt", "slashes.txt"}));
}

TEST_F(Files, AnEntryMadeBehindTheBackendIsFoundInAnyLetterCase) {
  write(at("first.txt"), "");
  // The folder is looked into before late.txt exists, so the lookup below must notice the entry
  // made afterwards.
  EXPECT_FALSE(exists(at("Late.TXT")));  // the folder looked into once
  ASSERT_TRUE(make_file_behind_the_backend(*sys, dir, "late.txt"));
  EXPECT_EQ(sys->stat(at("LATE.txt")), os::FileKind::File);
  // A write in other case reaches late.txt, and the listing keeps the lowercase spelling.
  write(at("LATE.TXT"), "found");
  EXPECT_EQ(names(dir), (std::vector<std::string>{"first.txt", "late.txt"}));
  EXPECT_EQ(sys->read_file(at("late.txt")), "found");
}

// Several threads make files in one folder at once; each is then found in other case.
TEST_F(Files, ManyFilesMadeInOneFolderAtOnce) {
  // With these counts the folder ends with 4 * 60 = 240 files.
  constexpr int kThreads = 4, kFiles = 60;
  const auto file_name = [](int t, int f) {
    std::string name = "T";
    name += std::to_string(t);
    name += "-File";
    name += std::to_string(f);
    return name;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int f = 0; f < kFiles; ++f) {
        // Each thread calls create_dirs on every pass, so creating a folder that already exists
        // must succeed while other threads are doing the same.
        ASSERT_TRUE(sys->create_dirs(at("Shared")));
        write(at("Shared\\" + file_name(t, f) + ".txt"), file_name(t, f));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(names(at("shared")).size(), std::size_t{kThreads * kFiles});
  for (int t = 0; t < kThreads; ++t) {
    // A step of 7 picks f = 0, 7, ..., 56, which is 9 files for each thread.
    for (int f = 0; f < kFiles; f += 7) {
      std::string other_case = file_name(t, f);
      // This swaps letter case: "T0-File7" becomes "t0-fILE7".
      for (char& c : other_case) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(std::tolower(c));
      write(at("SHARED\\" + other_case + ".TXT"), "again");
      EXPECT_EQ(sys->read_file(at("shared\\" + file_name(t, f) + ".txt")), "again");
    }
  }
  // The count stays at 240, so every rewrite reached an existing entry.
  EXPECT_EQ(names(at("shared")).size(), std::size_t{kThreads * kFiles});
}

// ---- long paths ------------------------------------------------------------------

TEST_F(Files, PathsLongerThanMaxPath) {
  std::string deep = at("long");
  // Six parts of 60 characters, each with its separator, add 366 characters, which is well past
  // MAX_PATH's 260.
  for (int i = 0; i < 6; ++i) deep += "\\" + std::string(60, static_cast<char>('a' + i));
  ASSERT_GT(deep.size(), 360u);
  ASSERT_TRUE(sys->create_dirs(deep));
  EXPECT_EQ(sys->stat(deep), os::FileKind::Directory);
  write(deep + "\\file.txt", "deep");
  ASSERT_TRUE(sys->copy_file(deep + "\\file.txt", deep + "\\copy.txt"));
  EXPECT_EQ(sys->read_file(deep + "\\copy.txt"), "deep");
  EXPECT_EQ(names(deep), (std::vector<std::string>{"copy.txt", "file.txt"}));
  const auto removed = sys->remove_tree(at("long"));
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_FALSE(exists(at("long")));
}

}  // namespace

// Removal takes a file only when its name and its content are the product's, goes into
// no link, deletes a folder whole only when all of it is the product's, and leaves
// nothing it could not delete without having it deleted at the next start.
#include <gtest/gtest.h>

#include <functional>

#include "engine/constants.hpp"
#include "engine/install.hpp"
#include "engine/locations.hpp"
#include "engine/product_files.hpp"
#include "engine/relocation.hpp"
#include "engine/uninstall.hpp"
#include "support/engine_fixture.hpp"
#include "support/working_folder.hpp"
#include "zip_builder.hpp"

namespace {

constexpr std::string_view kMine = "the user's";

class ProductFilesRemoval : public test::EngineTest {
 protected:
  void install(const std::string& dir) {
    test::Machine quiet(*sys);
    const auto result = engine::run_install(quiet, nullptr, {dir, false, false});
    ASSERT_TRUE(result) << dir << ": " << result.error().text;
  }
  std::string text(const std::string& path) { return sys->read_file(path).value_or("<lost>"); }
  void remove_with_location(const std::string& location) {
    set_install_location(location);
    test::WorkingFolderGuard cwd(*sys, scratch + "\\Desktop");
    ASSERT_TRUE(cwd.changed());
    ASSERT_TRUE(engine::run_uninstall_steps(machine, nullptr));
  }
  std::string with_slashes(std::string path) {
    for (auto& c : path)
      if (c == '\\') c = '/';
    return path;
  }
  std::vector<std::string> product_paths(const std::string& dir) {
    return {engine::client_program(dir), engine::uninstaller_copy(dir), engine::service_program(dir),
            dir + "\\binaries\\xray.exe", dir + "\\resources\\icon.ico"};
  }
};

struct Row {
  std::string name;
  std::function<void()> arrange;  // lays out the user's files, installs, points the entry
  std::function<void()> check;
};

TEST_F(ProductFilesRemoval, OnlyTheProductsNamesWithTheProductsContentGo) {
  ASSERT_TRUE(sys->create_dirs(scratch + "\\Desktop"));
  const std::string work = scratch + "\\Work";
  const std::string docs = scratch + "\\Documents";
  const std::string dir = scratch + "\\Korvalen Connect";
  const auto user_work = [&] {
    write(work + "\\binaries\\mytool.exe", kMine);
    write(work + "\\resources\\notes.txt", kMine);
  };
  const auto user_docs = [&] {
    write(docs + "\\icon.ico", kMine);
    write(docs + "\\report.txt", kMine);
  };
  const auto docs_kept = [&] {
    EXPECT_EQ(text(docs + "\\icon.ico"), kMine);
    EXPECT_EQ(text(docs + "\\report.txt"), kMine);
  };
  // Wine 8 cannot remove a host link to a folder that holds something as a link: its
  // RemoveDirectoryW follows it and finds the folder not empty. There the link stays,
  // and what it points to is untouched all the same.
  bool wine_keeps_link = false;
  const auto expect_link_gone = [&](const std::string& link) {
    const auto entry = sys->entry_info(link);
    if (entry && test::platform_description().starts_with("Wine") && test::remove_dir_link(link)) {
      wine_keeps_link = true;
      return;
    }
    EXPECT_FALSE(entry) << "the link stays";
  };
  const auto resources_as_link = [&] {
    ASSERT_TRUE(sys->remove_tree(dir + "\\resources"));
    ASSERT_TRUE(test::make_dir_link(*sys, dir + "\\resources", docs));
  };
  const std::vector<Row> rows = {
      {"a folder of the user's binaries and resources",
       [&] {
         user_work();
         remove_with_location(work);
       },
       [&] {
         EXPECT_EQ(text(work + "\\binaries\\mytool.exe"), kMine);
         EXPECT_EQ(text(work + "\\resources\\notes.txt"), kMine);
       }},
      {"the same with the product installed into it",
       [&] {
         user_work();
         install(work);
         remove_with_location(work);
       },
       [&] {
         EXPECT_EQ(text(work + "\\binaries\\mytool.exe"), kMine);
         EXPECT_EQ(text(work + "\\resources\\notes.txt"), kMine);
         for (const auto& path : product_paths(work)) EXPECT_FALSE(exists(path)) << path;
       }},
      {"a link to the user's documents in place of resources, a file of the user's beside",
       [&] {
         install(dir);
         user_docs();
         write(dir + "\\mine.txt", kMine);
         resources_as_link();
         remove_with_location(dir);
       },
       [&] {
         docs_kept();
         EXPECT_EQ(text(dir + "\\mine.txt"), kMine);
         expect_link_gone(dir + "\\resources");
         for (const auto& path : product_paths(dir)) {
           if (!path.ends_with("icon.ico")) EXPECT_FALSE(exists(path)) << path;
         }
       }},
      {"the same link and nothing else of the user's",
       [&] {
         install(dir);
         user_docs();
         resources_as_link();
         remove_with_location(dir);
       },
       [&] {
         docs_kept();
         expect_link_gone(dir + "\\resources");
         if (!wine_keeps_link) EXPECT_FALSE(sys->entry_info(dir)) << "the emptied folder stays";
       }},
      // Wine cannot remove that link before the copy (see above), so the copy would go
      // through it there; Windows and the host stand-in remove it as a link.
      {"the same link, then an install over it",
       [&] {
         install(dir);
         user_docs();
         resources_as_link();
         if (!test::platform_description().starts_with("Wine")) install(dir);
       },
       [&] {
         docs_kept();
         if (test::platform_description().starts_with("Wine")) {
           (void)test::remove_dir_link(dir + "\\resources");
           return;
         }
         const auto resources = sys->entry_info(dir + "\\resources");
         ASSERT_TRUE(resources);
         EXPECT_TRUE(resources->is_dir && !resources->is_name_surrogate) << "the link stays";
         EXPECT_TRUE(exists(dir + "\\resources\\icon.ico"));
         EXPECT_FALSE(exists(docs + "\\resources"));
       }},
      {"a fresh folder of the user's choosing",
       [&] {
         install(scratch + "\\Apps\\Korvalen");
         remove_with_location(scratch + "\\Apps\\Korvalen");
       },
       [&] {
         EXPECT_FALSE(exists(scratch + "\\Apps\\Korvalen"));
         EXPECT_TRUE(is_dir(scratch + "\\Apps"));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    row.check();
    for (const auto& folder : {work, docs, dir, scratch + "\\Apps"}) (void)sys->remove_tree(folder);
    machine.out.clear();
  }
}

// A file of many reads: a byte changed anywhere in it makes it not the product's.
TEST_F(ProductFilesRemoval, ALargeFileIsTheProductsOnlyWithEveryByteOfIt) {
  std::string big(20u << 20, '\0');
  std::uint32_t x = 7;
  for (auto& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  const auto archive = test::build_zip({{.name = "binaries\\big.bin", .data = big, .method = 0}});
  engine::ProductFiles files(archive, "");
  const auto check = [&](const std::string& name, std::size_t changed_at) {
    std::string content = big;
    if (changed_at < content.size()) content[changed_at] = static_cast<char>(content[changed_at] ^ 1);
    const std::string path = scratch + "\\" + name + "\\big.bin";
    write(path, content);
    return files.is_product_file(*sys, "binaries\\big.bin", path, content.size());
  };
  EXPECT_TRUE(check("same", big.size()));
  EXPECT_FALSE(check("first-piece", 3));
  EXPECT_FALSE(check("middle-piece", (9u << 20) + 5));
  EXPECT_FALSE(check("last-byte", big.size() - 1));
}

// A removal pointed at a folder of the user's own tools or downloads, however it is
// spelled, takes nothing of the user's: an "uninstall.exe" or a "korvalen-connect.exe"
// with other bytes is the user's.
TEST_F(ProductFilesRemoval, TheUsersOwnFilesOfTheProductsNamesStayInEverySpelling) {
  ASSERT_TRUE(sys->create_dirs(scratch + "\\Desktop"));
  for (const std::string leaf : {"Downloads", "Tools"}) {
    const std::string folder = scratch + "\\" + leaf;
    const std::vector<std::string> spellings = {
        folder,
        folder + "\\",
        with_slashes(folder) + "/",
        folder + ".",
        folder + "\\.\\.\\.",
        scratch + "\\Desktop\\..\\" + leaf,
        "..\\" + leaf,  // from the working folder, the Desktop
        scratch.substr(2) + "\\" + leaf,  // on the working folder's drive
    };
    for (const auto& spelling : spellings) {
      SCOPED_TRACE(spelling);
      write(folder + "\\uninstall.exe", "the user's own uninstaller");
      write(folder + "\\korvalen-connect.exe", "the user's own client");
      write(folder + "\\resources\\icon.ico", "the user's own icon");
      write(folder + "\\tool.exe", kMine);
      remove_with_location(spelling);
      EXPECT_EQ(text(folder + "\\uninstall.exe"), "the user's own uninstaller");
      EXPECT_EQ(text(folder + "\\korvalen-connect.exe"), "the user's own client");
      EXPECT_EQ(text(folder + "\\resources\\icon.ico"), "the user's own icon");
      EXPECT_EQ(text(folder + "\\tool.exe"), kMine);
      machine.out.clear();
    }
  }
}

// A product file that cannot be deleted is deleted at the next start with its folders;
// a removal started again from the uninstaller copy left in the folder, with no uninstall
// entry any more, finishes the rest.
TEST_F(ProductFilesRemoval, WhatCannotBeDeletedNowIsDeletedAtRestartAndARerunFinishes) {
  const std::string dir = scratch + "\\Korvalen Connect";
  install(dir);
  const std::string stuck = engine::uninstaller_copy(dir);
  // Held open where the system can hold a file, else refused by the stand-in's decorator.
  auto held = test::hold_file(stuck);
  if (!held) {
    machine.fails = [&](std::string_view op, std::string_view p) {
      return (op == "remove_file" && p == stuck) || (op == "remove_tree" && p == dir);
    };
  }
  ASSERT_TRUE(engine::run_uninstall_steps(machine, nullptr));
  const auto sleeps = machine.sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), "sleep 400"), 15);
  EXPECT_EQ(install_location_value(), std::nullopt);
  const auto scheduled = machine.restart_deletions();
  ASSERT_FALSE(scheduled.empty());
  EXPECT_NE(std::find(scheduled.begin(), scheduled.end(), stuck), scheduled.end());
  EXPECT_EQ(scheduled.back(), dir);  // the folder after what it holds
  EXPECT_TRUE(exists(stuck));

  held.reset();
  machine.fails = nullptr;
  machine.actions.clear();
  machine.args = std::vector<std::string>{"korvalen-uninstall.exe", "--uninstall-silent", "--started-in", dir};
  ASSERT_TRUE(engine::run_uninstall_steps(machine, nullptr));
  EXPECT_FALSE(exists(dir));
  EXPECT_TRUE(machine.restart_deletions().empty());
}

TEST_F(ProductFilesRemoval, AStartFolderCountsOnlyWhenItHoldsThisProgram) {
  const std::string ours = scratch + "\\Ours";
  const std::string other = scratch + "\\Other";
  install(ours);
  write(other + "\\uninstall.exe", "another program");
  const auto with_args = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "korvalen-uninstall.exe");
    machine.args = std::move(args);
    return engine::removal_start_folder(machine);
  };
  EXPECT_EQ(with_args({"--uninstall-silent", "--started-in", ours}), ours);
  EXPECT_EQ(with_args({"--started-in", ours, "--uninstall"}), ours);
  EXPECT_EQ(with_args({"--uninstall-silent"}), std::nullopt);
  EXPECT_EQ(with_args({"--uninstall-silent", "--started-in"}), std::nullopt);
  EXPECT_EQ(with_args({"--uninstall-silent", "--started-in", other}), std::nullopt);
  EXPECT_EQ(with_args({"--uninstall-silent", "--started-in", scratch}), std::nullopt);
  EXPECT_EQ(with_args({"--uninstall-silent", "--started-in=" + ours}), std::nullopt);
  {
    test::WorkingFolderGuard cwd(*sys, scratch);
    ASSERT_TRUE(cwd.changed());
    EXPECT_EQ(with_args({"--uninstall-silent", "--started-in", "Ours"}), std::nullopt);
  }
}

TEST_F(ProductFilesRemoval, TheUninstallerCopyIsWholeOrAbsent) {
  const std::string dir = scratch + "\\Korvalen Connect";
  const std::string copy = engine::uninstaller_copy(dir);
  {
    test::Machine failing(*sys);
    failing.fails = [&](std::string_view o, std::string_view p) { return o == "replace_with_copy" && p == copy; };
    ASSERT_TRUE(engine::run_install(failing, nullptr, {dir, false, false}));
    EXPECT_FALSE(exists(copy));
    EXPECT_FALSE(exists(copy + ".partial"));
    EXPECT_EQ(install_location_value(), dir);  // the entry is written all the same
    (void)sys->remove_tree(dir);
  }
  install(dir);
  EXPECT_EQ(sys->read_file(copy).value_or(""), sys->read_file(sys->current_exe().value()).value_or("-"));
  EXPECT_FALSE(exists(copy + ".partial"));
}

}  // namespace

namespace {

// On a drive too small for the uninstaller copy, the install still succeeds and the
// folder holds no part of it: only a whole "uninstall.exe" or none.
TEST_F(ProductFilesRemoval, AFullDriveLeavesNoPartOfTheUninstaller) {
  const auto drive = test::small_drive(*sys, scratch);
  if (!drive) GTEST_SKIP() << "no small file system to be had here";
  const auto self = sys->entry_info(sys->current_exe().value());
  ASSERT_TRUE(self);
  if (self->size <= 2u << 20) GTEST_SKIP() << "this program fits on the small drive";
  const std::string dir = drive->folder() + "\\Korvalen Connect";
  test::Machine quiet(*sys);
  const auto result = engine::run_install(quiet, nullptr, {dir, false, false});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_TRUE(exists(engine::client_program(dir)));
  EXPECT_FALSE(sys->entry_info(engine::uninstaller_copy(dir)));
  EXPECT_FALSE(sys->entry_info(engine::uninstaller_copy(dir) + ".partial"));
  EXPECT_EQ(install_location_value(), dir);
}

}  // namespace

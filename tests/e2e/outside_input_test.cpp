// What another program of the user can put where the installer looks (the temporary
// folder, the folder beside the setup program, the working folder, beside the program
// itself) never reaches the installed product or the running installer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include "e2e/shipped_program.hpp"
#include "engine/constants.hpp"
#include "support/working_folder.hpp"

namespace {

using namespace std::chrono_literals;

class OutsideInput : public e2e::ShippedProgram {
 protected:
  // Waits until check() holds, at most about a minute.
  template <class Check>
  bool wait_for(Check check) {
    for (int i = 0; i < 3000; ++i) {
      if (check()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return check();
  }
  void write(const std::string& path, std::string_view text) {
    if (const auto parent = engine::parent_folder(path)) ASSERT_TRUE(sys->create_dirs(*parent));
    auto file = sys->create_file(path);
    ASSERT_TRUE(file) << path;
    ASSERT_TRUE((*file)->write(std::as_bytes(std::span(text.data(), text.size()))));
    ASSERT_TRUE((*file)->close());
  }
  void remove_installation() {
    (void)sys->remove_file(engine::relocated_uninstaller(*sys).value());
    if (exists(engine::uninstaller_copy(dir))) {
      const auto removed = run(engine::uninstaller_copy(dir), {"--uninstall-silent"});
      EXPECT_TRUE(removed.out.ends_with(e2e::kRemovedLine)) << removed.out << removed.err;
    }
    (void)sys->remove_tree(dir);
  }
};

// The payload folder in the temporary folder is held open by another program, and
// "payload" folders with a program that leaves a mark when run lie beside the setup
// program and in the working folder: the install takes its files from its own archive,
// unpacked into a folder of its own that only it can use.
TEST_F(OutsideInput, PlantedPayloadFoldersAreNeverInstalledNorRun) {
  const std::string marker = test::program_path(*sys, "marker");
  const std::string probe = test::program_path(*sys, "child_probe");
  const std::string downloads = test::scratch_folder(*sys, "downloads");
  const std::string working = test::scratch_folder(*sys, "working");
  const std::string downloaded = engine::join(downloads, engine::file_name(setup));
  ASSERT_TRUE(sys->copy_file(setup, downloaded));
  std::vector<std::string> planted;
  for (const auto& folder : {downloads, working}) {
    const std::string payload = engine::join(folder, "payload");
    for (const char* name : {"binaries\\korvalen-service.exe", "korvalen-connect.exe"}) {
      planted.push_back(engine::join(payload, name));
      write(planted.back(), "");
      ASSERT_TRUE(sys->copy_file(marker, planted.back()));
    }
    write(engine::join(payload, "planted.txt"), "planted");
  }

  const std::string temp = sys->temp_dir().value();
  const std::string held_folder = engine::payload_folder(*sys).value();
  (void)sys->remove_tree(held_folder);
  ASSERT_TRUE(sys->create_dirs(held_folder));
  const std::string release = engine::join(downloads, "release");
  ASSERT_TRUE(sys->start_detached(probe, std::vector<std::string>{"hold", held_folder + "\\held.txt", release}));
  ASSERT_TRUE(wait_for([&] { return exists(release + ".held"); })) << "the file is not held";

  // While an install runs, the folder it unpacked into, read back by the system.
  std::string seen_folder;
  test::FolderAccess seen;
  {
    test::WorkingFolderGuard in_working(*sys, working);
    ASSERT_TRUE(in_working.changed());
    install(downloaded);
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      while (!done.load()) {
        if (const auto listing = sys->list(temp)) {
          for (const auto& entry : *listing) {
            if (!entry || !entry->is_dir || !entry->name.starts_with(engine::product::kPayloadFolderName)) continue;
            const std::string folder = temp + entry->name;
            if (folder == held_folder) continue;  // the user's folder: never used
            auto access = test::folder_access(*sys, folder);
            if (access.read) {
              seen_folder = folder;
              seen = std::move(access);
              return;
            }
          }
        }
        std::this_thread::sleep_for(2ms);
      }
    });
    install(downloaded);  // over the first: it pauses while its folder exists
    done.store(true);
    watcher.join();
  }

  // The embedded program was installed and run, never a planted one.
  const auto service = sys->read_file(engine::service_program(dir));
  ASSERT_TRUE(service);
  EXPECT_NE(*service, sys->read_file(marker).value_or("?"));
  EXPECT_FALSE(exists(engine::join(dir, "planted.txt")));
  for (const auto& program : planted) {
    EXPECT_FALSE(exists(program + ".ran")) << program << " was run";
  }
  EXPECT_FALSE(exists(engine::service_program(dir) + ".ran"));
  EXPECT_FALSE(exists(engine::client_program(dir) + ".ran"));

  ASSERT_FALSE(seen_folder.empty()) << "no unpack folder seen during the install";
  EXPECT_TRUE(seen_folder.starts_with(held_folder + "-")) << seen_folder;
  if (test::platform_description().starts_with("Wine")) {
    // Wine keeps no security descriptor on files; what was made is checked by the
    // engine's tests against the descriptor handed to the system.
    std::cout << "[   NOTE   ] " << seen_folder << " owner " << seen.owner << "\n";
  } else {
    EXPECT_TRUE(seen.is_protected);
    EXPECT_EQ(seen.entries, test::private_folder_entries());
    if (test::runs_elevated()) EXPECT_EQ(seen.owner, "S-1-5-32-544");
  }
  // Nothing of the install stays in the temporary folder; the held file is untouched.
  EXPECT_FALSE(exists(seen_folder));
  EXPECT_TRUE(exists(held_folder + "\\held.txt"));

  write(release, "");
  EXPECT_TRUE(wait_for([&] { return !exists(release + ".held"); }));
  remove_installation();
  (void)sys->remove_tree(held_folder);
  (void)sys->remove_tree(downloads);
  (void)sys->remove_tree(working);
}

// Another program of the user keeps copying a program that leaves a mark when run over
// the service program of an install into a folder the user can write. The install holds
// the file it wrote, unshared, from its copy to the end of the service program's run:
// what runs is always the product's own program, and the install succeeds.
TEST_F(OutsideInput, TheServiceProgramIsNeverSwappedBeforeItsRun) {
  if (!on_windows) GTEST_SKIP() << "the host stand-in has no sharing modes to hold a file with";
  const std::string folder = engine::join(test::scratch_folder(*sys, "work"), "kc");
  const std::string service = engine::service_program(folder);
  const std::string marker = test::program_path(*sys, "marker");
  const std::string probe = test::program_path(*sys, "child_probe");
  const std::string signals = test::scratch_folder(*sys, "signals");
  long swapped = 0;  // copies the other program made, between the runs
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string signal = engine::join(signals, "stop" + std::to_string(round));
    ASSERT_TRUE(sys->start_detached(probe, std::vector<std::string>{"copy-over", marker, service, signal}));
    ASSERT_TRUE(wait_for([&] { return exists(signal + ".copying"); }));
    const auto out = run(setup, {"--install-silent", folder});
    EXPECT_EQ(out.exit_code, 0u) << out.out << out.err;
    EXPECT_TRUE(out.out.ends_with(e2e::kInstalledLine)) << out.out << out.err;
    write(signal, "");
    ASSERT_TRUE(wait_for([&] { return exists(signal + ".copies") && !exists(signal + ".copying"); }));
    swapped += std::stol(sys->read_file(signal + ".copies").value_or("0"));
    EXPECT_FALSE(exists(service + ".ran")) << "the planted program ran as the service program";
    if (exists(service + ".ran")) break;
  }
  std::cout << "[   NOTE   ] the other program's copies that went through: " << swapped << "\n";
  EXPECT_GT(swapped, 0) << "the other program never raced the install";
  const auto removed = run(engine::uninstaller_copy(folder), {"--uninstall-silent"});
  EXPECT_TRUE(removed.out.ends_with(e2e::kRemovedLine)) << removed.out << removed.err;
  (void)sys->remove_tree(engine::parent_folder(folder).value());
  (void)sys->remove_tree(signals);
}

// What stands at the fixed unpack name in the temporary folder, a plain folder of the
// user's or a file, is left as it is; the install unpacks into a folder of its own.
TEST_F(OutsideInput, WhatStandsAtTheUnpackNameIsLeftAlone) {
  const std::string fixed = engine::payload_folder(*sys).value();
  const std::string temp = sys->temp_dir().value();
  const auto unpack_folders = [&] {
    std::vector<std::string> names;
    if (const auto listing = sys->list(temp)) {
      for (const auto& entry : *listing) {
        if (entry && entry->name.starts_with(std::string(engine::product::kPayloadFolderName) + "-")) {
          names.push_back(entry->name);
        }
      }
    }
    return names;
  };
  const auto before = unpack_folders();
  struct Case {
    const char* name;
    std::vector<std::string> files;  // below the fixed name; none: a file at the name itself
  } cases[] = {
      {"a plain folder of the user's", {"notes.txt", "binaries\\korvalen-service.exe"}},
      {"a file", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)sys->remove_tree(fixed);
    (void)sys->remove_file(fixed);
    if (c.files.empty()) write(fixed, "the user's file");
    for (const auto& name : c.files) write(engine::join(fixed, name), "the user's " + name);

    const auto out = run(setup, {"--install-silent", dir});
    EXPECT_EQ(out.exit_code, 0u) << out.out << out.err;
    EXPECT_TRUE(out.out.ends_with(e2e::kInstalledLine)) << out.out << out.err;
    EXPECT_NE(sys->read_file(engine::service_program(dir)).value_or("the user's"), "the user's binaries\\korvalen-service.exe");

    if (c.files.empty()) EXPECT_EQ(sys->read_file(fixed).value_or("<gone>"), "the user's file");
    for (const auto& name : c.files) {
      EXPECT_EQ(sys->read_file(engine::join(fixed, name)).value_or("<gone>"), "the user's " + name);
    }
    if (!c.files.empty()) {
      const auto listing = sys->list(fixed);
      ASSERT_TRUE(listing);
      EXPECT_EQ(listing->size(), 2u) << "nothing was unpacked into the user's folder";
    }
    EXPECT_EQ(unpack_folders(), before) << "the folder of its own is removed after the install";
  }
  (void)sys->remove_tree(fixed);
  (void)sys->remove_file(fixed);
  remove_installation();
}

// A link to the user's file where the relocated copy goes: nothing is written through
// it, and nothing removed through it; the copy is made under a name of its own.
TEST_F(OutsideInput, TheRelocatedCopyIsNeverWrittenThroughALink) {
  install(setup);
  const std::string tools = test::scratch_folder(*sys, "tools");
  const std::string readme = engine::join(tools, "readme.txt");
  write(readme, "the user's notes");
  const std::string temp = sys->temp_dir().value();
  const std::string copy = engine::relocated_uninstaller(*sys).value();
  const auto copies = [&] {
    std::vector<std::string> names;
    if (const auto listing = sys->list(temp)) {
      for (const auto& entry : *listing) {
        if (entry && entry->name.starts_with("korvalen-uninstall-")) names.push_back(temp + entry->name);
      }
    }
    return names;
  };
  for (const auto& old : copies()) (void)sys->remove_file(old);
  (void)sys->remove_file(copy);
  (void)test::remove_file_link(*sys, copy);  // a link left by an earlier run
  if (!test::make_file_link(*sys, copy, readme)) GTEST_SKIP() << "no file links on this system";
  ASSERT_EQ(sys->read_file(copy).value_or(""), "the user's notes");  // the link leads there

  const auto removed = run(engine::uninstaller_copy(dir), {"--uninstall-silent"});
  EXPECT_EQ(removed.exit_code, 0u);
  EXPECT_TRUE(removed.out.ends_with(e2e::kRemovedLine)) << removed.out << removed.err;
  EXPECT_FALSE(exists(dir));
  EXPECT_EQ(sys->read_file(readme).value_or("<gone>"), "the user's notes");
  EXPECT_EQ(sys->read_file(copy).value_or("<gone>"), "the user's notes");  // the link itself left alone
  // The copy that ran stays in the temporary folder: the program itself.
  const auto made = copies();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(sys->read_file(made[0]).value_or("") == sys->read_file(setup).value_or("?"));
  EXPECT_TRUE(test::remove_file_link(*sys, copy));
  (void)sys->remove_file(made[0]);
  (void)sys->remove_tree(tools);
}

// A version.dll beside the program, preferred to the system's own: no mode loads it,
// neither while the system resolves the program's imports nor later.
TEST_F(OutsideInput, APlantedVersionDllIsNeverLoaded) {
  if (!on_windows) GTEST_SKIP() << "the host loads no Windows libraries";
  const std::string dll = test::from_host_path(KORVALEN_VERSION_MARKER);
  const std::string folder = test::scratch_folder(*sys, "dll");
  const std::string downloaded = engine::join(folder, "korvalen-setup.exe");
  ASSERT_TRUE(sys->copy_file(setup, downloaded));
  ASSERT_TRUE(sys->copy_file(dll, engine::join(folder, "version.dll")));
  const std::string log = engine::join(folder, "loaded.log");
  const auto loaded = [&] { return sys->read_file(log).value_or(""); };
  test::EnvGuard log_name("KORVALEN_LOADED_LOG");
  test::set_env("KORVALEN_LOADED_LOG", log);
  // Wine prefers its own version.dll; these programs take one found beside them first
  // (WINEDLLOVERRIDES=version=n,b as Wine's registry holds it: Wine reads that variable
  // only from the environment it was started with).
  const std::vector<std::string> programs = {"korvalen-setup.exe", "uninstall.exe", "korvalen-uninstall.exe", "probe.exe"};
  const auto app_key = [](const std::string& program) { return "Software\\Wine\\AppDefaults\\" + program; };
  for (const auto& program : programs) {
    auto key = sys->create_key(os::Hive::CurrentUser, app_key(program) + "\\DllOverrides", os::kKeyAllAccess);
    ASSERT_TRUE(key) << key.error().text;
    const auto set = (*key)->set_string("version", "native,builtin");
    ASSERT_TRUE(set) << set.error().text;
  }
  struct Restore {
    std::function<void()> fn;
    ~Restore() { fn(); }
  } restore{[&] {
    for (const auto& program : programs) (void)sys->delete_tree(os::Hive::CurrentUser, app_key(program));
  }};

  // The planted library is the one a plain search finds.
  const std::string probe = engine::join(folder, "probe.exe");
  ASSERT_TRUE(sys->copy_file(test::program_path(*sys, "child_probe"), probe));
  EXPECT_EQ(run(probe, {"load", "version.dll"}).out, "loaded 1\n");
  ASSERT_NE(loaded(), "") << "the marker library does not show its loading";
  ASSERT_TRUE(sys->remove_file(log));

  const auto installed = run(downloaded, {"--install-silent", dir});
  EXPECT_EQ(installed.exit_code, 0u) << installed.err;
  EXPECT_TRUE(installed.out.ends_with(e2e::kInstalledLine)) << installed.out;
  const auto windowed = run(downloaded, {});
  EXPECT_EQ(windowed.exit_code, 101u) << windowed.err;  // after the start-up that would load it
  EXPECT_TRUE(windowed.err.starts_with("ошибка запуска установщика Korvalen Connect: ")) << windowed.err;

  // Beside the installed uninstaller and beside its copy in the temporary folder.
  const std::string copy = engine::relocated_uninstaller(*sys).value();
  const std::string beside_copy = engine::join(sys->temp_dir().value(), "version.dll");
  ASSERT_TRUE(sys->copy_file(dll, engine::join(dir, "version.dll")));
  ASSERT_TRUE(sys->copy_file(dll, beside_copy));
  (void)sys->remove_file(copy);
  EXPECT_EQ(run(engine::uninstaller_copy(dir), {"--uninstall"}).exit_code, 0u);  // the copy's window cannot start
  (void)sys->remove_file(copy);
  const auto removed = run(engine::uninstaller_copy(dir), {"--uninstall-silent"});
  EXPECT_TRUE(removed.out.ends_with(e2e::kRemovedLine)) << removed.out << removed.err;

  EXPECT_EQ(loaded(), "") << "loaded by these programs";
  (void)sys->remove_file(beside_copy);
  (void)sys->remove_file(copy);
  (void)sys->remove_tree(dir);
  (void)sys->remove_tree(folder);
}

}  // namespace

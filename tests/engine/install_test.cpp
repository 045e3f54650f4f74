#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <span>

#include "engine/constants.hpp"
#include "engine/install.hpp"
#include "engine/locations.hpp"
#include "engine/payload.hpp"
#include "support/engine_fixture.hpp"

namespace {

using engine::InstallOptions;

const std::vector<std::string> kAllLines = {
    "[  8%] Подготовка… — Проверены права доступа",
    "[ 25%] Копирование файлов приложения… — Начато копирование",
    "[ 60%] Копирование файлов приложения… — Файлы приложения скопированы",
    "[ 72%] Создание ярлыков… — Ярлык в меню «Пуск»",
    "[ 80%] Создание ярлыков… — Ярлык на рабочем столе",
    "[ 88%] Регистрация… — Запись в «Программы и компоненты»",
    "[ 92%] Регистрация… — Настроен автозапуск",
    "[ 96%] Установка службы… — Регистрация службы VPN",
    "[100%] Завершение… — Установка завершена",
};

std::vector<std::string> lines_without(std::initializer_list<int> skipped) {
  std::vector<std::string> lines;
  for (int i = 0; i < static_cast<int>(kAllLines.size()); ++i)
    if (std::find(skipped.begin(), skipped.end(), i) == skipped.end()) lines.push_back(kAllLines[i]);
  return lines;
}

class Install : public test::EngineTest {
 protected:
  std::string dir() const { return scratch + "\\Korvalen Connect"; }

  void expect_payload_installed(const std::string& folder) {
    for (const auto& name : engine::payload_entry_names(engine::embedded_payload())) {
      EXPECT_EQ(sys->stat(engine::join(folder, name)).value_or(os::FileKind::Directory), os::FileKind::File) << name;
    }
    EXPECT_TRUE(exists(engine::uninstaller_copy(folder)));
  }

  // An earlier installation with a file of its own and a folder no payload holds.
  void make_earlier_installation(const std::string& folder) {
    write(engine::client_program(folder), "old client");
    write(engine::uninstaller_copy(folder), "old uninstaller");
    write(folder + "\\binaries\\old-core.exe", "old core");
  }
};

TEST_F(Install, BothOptionsOnANewFolder) {
  ASSERT_TRUE(engine::run_install(machine, nullptr, {dir(), true, true}));
  EXPECT_EQ(out_lines(), kAllLines);
  expect_payload_installed(dir());

  const std::string client = engine::client_program(dir());
  for (const auto& link : {engine::start_menu_shortcut(*sys), engine::desktop_shortcut(*sys)}) {
    const auto info = sys->read_shell_link(link);
    ASSERT_TRUE(info) << link << ": " << info.error().text;
    EXPECT_EQ(info->target, client);
  }
  EXPECT_EQ(install_location_value(), dir());
  EXPECT_EQ(autostart_value(), "\"" + client + "\"");
  // A folder that did not exist: no service stop and no pause; the service registered last.
  EXPECT_TRUE(machine.sleeps().empty());
  EXPECT_EQ(machine.runs(), (std::vector<std::string>{"run " + engine::service_program(dir()) + " --install"}));
}

TEST_F(Install, OptionsOffSkipTheirReportsAndRecords) {
  ASSERT_TRUE(engine::run_install(machine, nullptr, {dir(), false, false}));
  EXPECT_EQ(out_lines(), lines_without({4, 6}));
  EXPECT_FALSE(exists(engine::desktop_shortcut(*sys)));
  EXPECT_FALSE(exists(engine::public_desktop_folder(*sys)));  // made only for a desktop shortcut
  EXPECT_TRUE(exists(engine::start_menu_shortcut(*sys)));
  EXPECT_EQ(autostart_value(), std::nullopt);
}

TEST_F(Install, AutostartWithoutDesktopShortcut) {
  ASSERT_TRUE(engine::run_install(machine, nullptr, {dir(), false, true}));
  EXPECT_EQ(out_lines(), lines_without({4}));
}

TEST_F(Install, WindowedRunEmitsInsteadOfPrinting) {
  struct Ui : engine::UiHandle {
    std::vector<std::string> events;
    os::Status emit(std::string_view event, std::string_view json) override {
      events.push_back(std::string(event) + " " + std::string(json));
      return {};
    }
  } ui;
  ASSERT_TRUE(engine::run_install(machine, &ui, {dir(), false, false}));
  EXPECT_EQ(machine.out, "");
  ASSERT_EQ(ui.events.size(), 7u);
  EXPECT_EQ(ui.events[0],
            R"(install://progress {"fraction":0.08,"step":"Подготовка…","log":["Проверены права доступа"]})");
  EXPECT_TRUE(ui.events[6].starts_with(R"(install://progress {"fraction":1.0,"step":"Завершение…","log":["Проверены)"));
}

TEST_F(Install, FailuresStopAtTheirStepWithTheirMessage) {
  const std::string injected(test::Machine::kInjected);
  struct Case {
    const char* name;
    std::function<bool(std::string_view, std::string_view)> fails;
    std::string message;
    std::size_t lines;  // reports made before the failure
  };
  const auto op_on = [](std::string op, std::string ending) {
    return [op, ending](std::string_view o, std::string_view p) { return o == op && p.ends_with(ending); };
  };
  int shell_links = 0;
  const Case cases[] = {
      {"copy", op_on("replace_with_copy", "\\binaries\\wintun.dll"), "Ошибка копирования файлов: " + injected, 2},
      {"start menu", op_on("create_dirs", "Start Menu\\Programs"), "Ошибка ярлыка меню Пуск: " + injected, 4},
      {"desktop",
       [&](std::string_view o, std::string_view) { return o == "create_shell_link" && ++shell_links == 2; },
       "Ошибка ярлыка рабочего стола: CoCreateInstance: Class not registered (0x80040154)", 4},
      {"registry", op_on("create_key", "Uninstall\\KorvalenConnect"), "Ошибка записи реестра: " + injected, 6},
      {"autostart", op_on("create_key", "CurrentVersion\\Run"), "Ошибка автозапуска: " + injected, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine.out.clear();
    machine.fails = c.fails;
    (void)sys->delete_tree(os::Hive::LocalMachine, engine::product::kUninstallKey);
    const auto result = engine::run_install(machine, nullptr, {dir() + "-" + c.name, true, true});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, c.message);
    EXPECT_EQ(out_lines(), std::vector<std::string>(kAllLines.begin(), kAllLines.begin() + c.lines));
  }
}

TEST_F(Install, StartMenuFailureLeavesFilesAndNoEntry) {
  machine.fails = [](std::string_view op, std::string_view p) {
    return op == "create_dirs" && p.ends_with("Start Menu\\Programs");
  };
  ASSERT_FALSE(engine::run_install(machine, nullptr, {dir(), true, true}));
  EXPECT_TRUE(exists(engine::client_program(dir())));
  EXPECT_FALSE(exists(engine::uninstaller_copy(dir())));
  EXPECT_EQ(install_location_value(), std::nullopt);
}

// The wait after the stop request lasts while the service runs, 2 seconds at most.
TEST_F(Install, ClearingWaitsForTheServiceToStop) {
  using State = os::System::ServiceState;
  struct Case {
    const char* name;
    std::vector<os::Result<State>> states;
    std::size_t pauses;  // of 20 ms each
  } cases[] = {
      {"gone", {State::Gone}, 0},
      {"stopped", {State::Stopped}, 0},
      {"stops after two looks", {State::NotStopped, State::NotStopped, State::Stopped}, 2},
      {"never stops", {State::NotStopped}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_earlier_installation(dir());
    machine.actions.clear();
    machine.service_states = c.states;
    machine.service_queries = 0;
    ASSERT_TRUE(engine::run_install(machine, nullptr, {dir(), false, false}));
    // The stop request, the pauses, then the processes' stop: nothing else in between.
    ASSERT_GE(machine.actions.size(), c.pauses + 2);
    EXPECT_EQ(machine.actions[0], sc_run("stop"));
    for (std::size_t i = 1; i <= c.pauses; ++i) EXPECT_EQ(machine.actions[i], "sleep 20") << i;
    EXPECT_TRUE(machine.actions[c.pauses + 1].starts_with(powershell_run())) << machine.actions[c.pauses + 1];
    EXPECT_EQ(machine.sleeps().size(), c.pauses);
    EXPECT_EQ(machine.service_queries, static_cast<int>(std::min<std::size_t>(c.pauses + 1, 100)));
  }
}

TEST_F(Install, InstallFolderThatIsAFile) {
  write(dir(), "a file");
  machine.service_states = {os::System::ServiceState::NotStopped};  // a service that does not stop
  const auto result = engine::run_install(machine, nullptr, {dir(), true, true});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("Не удалось создать папку установки: ")) << result.error().text;
  EXPECT_TRUE(result.error().text.ends_with(")")) << result.error().text;  // "... (os error N)"
  EXPECT_EQ(out_lines(), std::vector<std::string>{kAllLines[0]});
  // It exists, so the service was asked to stop and the run waited 2 seconds for it;
  // nothing listed or removed.
  EXPECT_EQ(machine.runs(), (std::vector<std::string>{sc_run("stop")}));
  EXPECT_EQ(machine.sleeps(), std::vector<std::string>(100, "sleep 20"));
  EXPECT_EQ(sys->read_file(dir()).value_or(""), "a file");
}

TEST_F(Install, NoPayloadAnywhere) {
  // The temporary folder cannot be written, the program's own folder has no "payload".
  machine.fails = [](std::string_view op, std::string_view p) {
    return op == "create_private_dir" && p.find("korvalen-payload") != std::string_view::npos;
  };
  machine.exe = scratch + "\\setup\\korvalen-setup.exe";
  const auto result = engine::run_install(machine, nullptr, {dir(), true, true});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Не найдены файлы приложения (payload). В сборке они кладутся рядом с установщиком.");
  EXPECT_EQ(out_lines(), std::vector<std::string>{kAllLines[0]});
  EXPECT_FALSE(exists(dir()));
}

TEST_F(Install, ExistingFolderThatIsNotAnInstallationKeepsItsFiles) {
  write(dir() + "\\keep.txt", "mine");
  write(dir() + "\\korvalen-connect.exe", "someone else's");  // no uninstaller, no binaries
  ASSERT_TRUE(engine::run_install(machine, nullptr, {dir(), false, false}));
  EXPECT_EQ(sys->read_file(dir() + "\\keep.txt").value_or(""), "mine");
  const auto runs = machine.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], sc_run("stop"));  // no process search
  EXPECT_TRUE(machine.sleeps().empty());  // no service: nothing to wait for
}

TEST_F(Install, EarlierInstallationIsStoppedAndEmptiedFirst) {
  make_earlier_installation(dir());
  ASSERT_TRUE(engine::run_install(machine, nullptr, {dir(), false, false}));
  const auto runs = machine.runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], sc_run("stop"));
  EXPECT_TRUE(runs[1].starts_with(powershell_run() + " -NoProfile -ExecutionPolicy Bypass -Command ")) << runs[1];
  // Emptied of what is the product's by name and content; another build's core is not.
  EXPECT_TRUE(exists(dir() + "\\binaries\\old-core.exe"));
  expect_payload_installed(dir());
}

TEST_F(Install, EarlierInstallationBesideTheUsersFilesKeepsThem) {
  make_earlier_installation(dir());
  write(dir() + "\\stale.txt", "the user's");
  write(dir() + "\\logs\\today.log", "the user's too");
  ASSERT_TRUE(engine::run_install(machine, nullptr, {dir(), false, false}));
  EXPECT_EQ(sys->read_file(dir() + "\\stale.txt").value_or(""), "the user's");
  EXPECT_TRUE(exists(dir() + "\\logs\\today.log"));
  EXPECT_TRUE(exists(dir() + "\\binaries\\old-core.exe"));  // not a file of this payload, so it stays
  expect_payload_installed(dir());
}

// A reinstall writes the new bytes into its own earlier files where they stand. A product
// name that is a second name of another file, or a file that others may change, gets a
// new file of its own instead, and the other file keeps its bytes.
TEST_F(Install, AReinstallWritesOnlyIntoItsOwnEarlierFiles) {
  ASSERT_TRUE(engine::run_install(machine, nullptr, {dir(), false, false}));
  const std::string client = engine::client_program(dir());
  const std::string xray = dir() + "\\binaries\\xray.exe", icon = dir() + "\\resources\\icon.ico";
  const auto shipped = [&](const std::string& path) { return sys->read_file(path).value_or("?"); };
  const std::string client_bytes = shipped(client), xray_bytes = shipped(xray), icon_bytes = shipped(icon);
  // The install's files are its own where the administrators or the system own them (on
  // the host, this process's user); else each is replaced by a new file.
  const bool host = test::platform_description() == "host stand-in";
  const auto owner = test::folder_access(*sys, client).owner;
  const bool owned = host || owner == "S-1-5-32-544" || owner == "S-1-5-18";
  // What was open before the reinstall shows which file a name then holds. (Windows
  // replaces no file that is open, so only a file written in place is held open there.)
  write(client, "changed since");
  std::unique_ptr<os::FileReader> earlier, icon_before;
  if (owned) earlier = std::move(sys->open_file(client).value());
  const std::string letter = scratch + "\\letter.txt";
  write(letter, "the user's letter");
  ASSERT_TRUE(sys->remove_file(xray));
  ASSERT_TRUE(test::make_hard_link(*sys, xray, letter));
  write(icon, "changed by someone");
  ASSERT_TRUE(test::open_to_everyone(*sys, icon));
  if (host) icon_before = std::move(sys->open_file(icon).value());

  const auto again = engine::run_install(machine, nullptr, {dir(), false, false});
  ASSERT_TRUE(again) << again.error().text;
  expect_payload_installed(dir());
  EXPECT_EQ(shipped(client), client_bytes);
  EXPECT_EQ(shipped(xray), xray_bytes);
  EXPECT_EQ(shipped(icon), icon_bytes);
  EXPECT_EQ(sys->read_file(letter), "the user's letter");
  const auto first_bytes = [](os::FileReader& file, std::size_t n) {
    std::string out(n, '\0');
    const auto got = file.read_at(0, std::as_writable_bytes(std::span(out)));
    out.resize(got.value_or(0));
    return out;
  };
  if (earlier) EXPECT_EQ(first_bytes(*earlier, client_bytes.size()), client_bytes);  // the same file, written
  if (icon_before) {
    // The file that everybody could change was not written into; its new one is closed.
    EXPECT_EQ(first_bytes(*icon_before, icon_bytes.size()), "changed by someone");
    EXPECT_EQ(test::folder_access(*sys, icon).entries, std::vector<std::string>{"mode 644"});
  }
  if (!owned) GTEST_SKIP() << "this process's files are owned by " << owner << ": each was replaced by a new one";
}

TEST_F(Install, EarlierInstallationInAProtectedPlaceLosesOnlyProductFiles) {
  const std::string desktop = scratch + "\\Desktop";
  machine.user_folders[os::UserFolder::Desktop] = desktop;
  make_earlier_installation(desktop);
  write(desktop + "\\notes.txt", "the user's");
  write(desktop + "\\logs\\today.log", "the user's too");
  ASSERT_TRUE(engine::run_install(machine, nullptr, {desktop, false, false}));
  EXPECT_EQ(sys->read_file(desktop + "\\notes.txt").value_or(""), "the user's");
  EXPECT_TRUE(exists(desktop + "\\logs\\today.log"));
  EXPECT_TRUE(exists(desktop + "\\binaries\\old-core.exe"));
  for (const auto& run : machine.runs()) EXPECT_FALSE(run.starts_with(powershell_run())) << run;
  expect_payload_installed(desktop);
}

// The unpacked payload is removed from the temporary folder after the copy, and after a
// failure once it was unpacked; a fallback folder is copied from and kept as it is.
TEST_F(Install, LeavesNoUnpackedPayloadBehind) {
  const std::string temp = scratch + "\\temp\\";
  ASSERT_TRUE(sys->create_dirs(temp));
  machine.temp = temp;
  const std::string payload = temp + "korvalen-payload";
  const auto temp_is_empty = [&] {
    const auto listing = sys->list(temp);
    return listing && listing->empty();
  };

  ASSERT_TRUE(engine::run_install(machine, nullptr, {dir(), true, true}));
  expect_payload_installed(dir());
  EXPECT_TRUE(temp_is_empty());

  machine.fails = [](std::string_view op, std::string_view p) { return op == "replace_with_copy" && p.ends_with("xray.exe"); };
  ASSERT_FALSE(engine::run_install(machine, nullptr, {dir() + "-copy", true, true}));
  EXPECT_TRUE(temp_is_empty());

  // An entry that cannot be written: the archive itself is sound, so the fallback beside
  // the program is not used; the install stops with the message.
  const std::string beside = scratch + "\\setup\\payload";
  write(engine::client_program(beside), "the fallback's client");
  machine.exe = scratch + "\\setup\\korvalen-setup.exe";
  machine.fails = [payload](std::string_view op, std::string_view p) {
    return op == "create_file" && p.starts_with(payload) && p.ends_with("wintun.dll");
  };
  const auto failed = engine::run_install(machine, nullptr, {dir() + "-fallback", false, false});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Не найдены файлы приложения (payload). В сборке они кладутся рядом с установщиком.");
  EXPECT_FALSE(exists(dir() + "-fallback"));
  EXPECT_TRUE(temp_is_empty());
  EXPECT_EQ(sys->read_file(engine::client_program(beside)).value_or(""), "the fallback's client");
}

TEST_F(Install, CopyDirRecursive) {
  write(scratch + "\\src\\a.txt", "a");
  write(scratch + "\\src\\sub\\deeper\\b.txt", "b");
  ASSERT_TRUE(sys->create_dirs(scratch + "\\src\\empty"));
  write(scratch + "\\dst\\a.txt", "old");
  ASSERT_TRUE(engine::copy_dir_recursive(*sys, scratch + "\\src", scratch + "\\dst"));
  EXPECT_EQ(sys->read_file(scratch + "\\dst\\a.txt").value_or(""), "a");  // replaced
  EXPECT_EQ(sys->read_file(scratch + "\\dst\\sub\\deeper\\b.txt").value_or(""), "b");
  EXPECT_TRUE(is_dir(scratch + "\\dst\\empty"));

  const auto missing = engine::copy_dir_recursive(*sys, scratch + "\\nowhere", scratch + "\\dst2");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.ends_with(")"));
  EXPECT_TRUE(is_dir(scratch + "\\dst2"));  // made before the listing failed
}

}  // namespace

namespace {

// The install folder is given Program Files' access before its first file when the
// install makes it or it holds nothing but the product's names; a folder that holds other
// things of the user keeps the access it has.
TEST_F(Install, TheFolderItMakesOrHoldsOnlyProductNamesGetsProgramFilesAccess) {
  struct Case {
    const char* name;
    std::vector<std::string> planted;  // files of the user's, made before the install
    bool open = false;                 // the folder exists, open to everyone
    bool protects = true;
  } cases[] = {
      {"made by the install", {}},
      {"an empty folder of the user's", {}, true},
      {"product names only", {"korvalen-connect.exe", "uninstall.exe.partial", "binaries\\notes.txt"}, true},
      {"another file of the user's", {"korvalen-connect.exe", "notes.txt"}, true, false},
  };
  const bool wine = test::platform_description().starts_with("Wine");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir() + std::to_string(n++);
    for (const auto& name : c.planted) write(engine::join(folder, name), "the user's");
    if (c.open) {
      ASSERT_TRUE(sys->create_dirs(folder));
      ASSERT_TRUE(test::open_to_everyone(*sys, folder));
    }
    const auto before = test::folder_access(*sys, folder);
    const auto result = engine::run_install(machine, nullptr, {folder, false, false});
    ASSERT_TRUE(result) << result.error().text;
    expect_payload_installed(folder);
    if (wine) continue;  // Wine keeps no access on files: nothing to read back
    const auto after = test::folder_access(*sys, folder);
    ASSERT_TRUE(after.read) << after.error;
    if (c.protects) {
      EXPECT_TRUE(after.is_protected);
      EXPECT_EQ(after.entries, test::install_folder_entries());
      if (test::runs_elevated()) EXPECT_EQ(after.owner, "S-1-5-32-544");
    } else {
      EXPECT_EQ(after.entries, before.entries);
    }
  }
  if (wine) GTEST_SKIP() << "Wine keeps no security descriptor on files; the host build and Windows check it";
}

// Links that another program of the user put at the product's names in the install
// folder lead outside it (outside the machine, on the host): the install replaces each
// link with a folder or file of its own and writes nothing through it.
TEST_F(Install, NothingIsWrittenThroughLinksAtProductNames) {
  // On the host the links lead out of the machine folder, where the stand-in writes nothing.
  const bool on_host = test::platform_description() == "host stand-in";
  const std::string host_outside = testing::TempDir() + "korvalen-outside-" + std::to_string(sys->current_process_id());
  const std::string outside = on_host ? test::from_host_path(host_outside) : scratch + "\\outside";
  const std::string folder = outside + "\\folder";
  const auto plant = [&](const std::string& name, const std::string& text) {
    if (!on_host) {
      write(engine::join(outside, name), text);
      return;
    }
    std::string host_name = host_outside + "/" + name;
    std::replace(host_name.begin(), host_name.end(), '\\', '/');
    std::filesystem::create_directories(std::filesystem::path(host_name).parent_path());
    std::ofstream(host_name) << text;
  };
  plant("folder\\xray.exe", "the user's program");
  plant("folder\\keep.txt", "the user's notes");
  plant("letter.txt", "the user's letter");
  plant("draft.txt", "the user's draft");
  const auto outside_tree = [&] {
    std::map<std::string, std::string> files;
    for (const auto& at : {folder, outside}) {
      if (const auto listing = sys->list(at)) {
        for (const auto& entry : *listing) {
          if (entry && !entry->is_dir) files[at + "\\" + entry->name] = sys->read_file(at + "\\" + entry->name).value_or("?");
        }
      }
    }
    return files;
  };
  const auto before = outside_tree();
  ASSERT_EQ(before.size(), 4u);

  ASSERT_TRUE(sys->create_dirs(dir()));
  if (!test::make_dir_link(*sys, dir() + "\\binaries", folder)) GTEST_SKIP() << "no folder links on this system";
  ASSERT_TRUE(test::make_dir_link(*sys, dir() + "\\resources", folder));
  ASSERT_TRUE(test::make_file_link(*sys, dir() + "\\korvalen-connect.exe", outside + "\\letter.txt"));
  ASSERT_TRUE(test::make_file_link(*sys, dir() + "\\uninstall.exe.partial", outside + "\\draft.txt"));

  const auto result = engine::run_install(machine, nullptr, {dir(), false, false});
  EXPECT_EQ(outside_tree(), before);
  if (!result) {
    // Wine removes a host link to a folder that holds something only through the host:
    // the link stays, and the copy stops rather than go through it.
    EXPECT_TRUE(result.error().text.starts_with("Ошибка копирования файлов: ")) << result.error().text;
    EXPECT_TRUE(test::platform_description().starts_with("Wine")) << result.error().text;
    for (const char* name : {"binaries", "resources"}) (void)test::remove_dir_link(dir() + "\\" + name);
  } else {
    expect_payload_installed(dir());
    for (const char* name : {"binaries", "resources", "korvalen-connect.exe", "uninstall.exe"}) {
      const auto entry = sys->entry_info(dir() + "\\" + name);
      ASSERT_TRUE(entry) << name;
      EXPECT_FALSE(entry->is_name_surrogate) << name;
    }
    const auto access = test::folder_access(*sys, dir());
    if (!test::platform_description().starts_with("Wine")) EXPECT_EQ(access.entries, test::install_folder_entries());
  }
  if (on_host) {
    std::filesystem::remove_all(host_outside);
  } else {
    (void)sys->remove_tree(outside);
  }
}

// An install folder that is a link itself is refused as one that cannot be made, before
// anything in it is stopped, cleared or written.
TEST_F(Install, AFolderThatIsALinkIsRefused) {
  const std::string elsewhere = scratch + "\\elsewhere";
  make_earlier_installation(elsewhere);
  if (!test::make_dir_link(*sys, dir(), elsewhere)) GTEST_SKIP() << "no folder links on this system";
  if (!sys->entry_info(dir()).value_or(os::DirEntry{}).is_name_surrogate) {
    (void)test::remove_dir_link(dir());
    GTEST_SKIP() << "this system shows the link as a plain folder";
  }
  const auto result = engine::run_install(machine, nullptr, {dir(), false, false});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("Не удалось создать папку установки: ")) << result.error().text;
  EXPECT_EQ(out_lines(), std::vector<std::string>{kAllLines[0]});
  EXPECT_TRUE(machine.runs().empty());
  EXPECT_EQ(sys->read_file(engine::client_program(elsewhere)).value_or(""), "old client");
  EXPECT_FALSE(exists(elsewhere + "\\binaries\\xray.exe"));
  (void)test::remove_dir_link(dir());
}

}  // namespace

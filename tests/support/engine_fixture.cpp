/*
 * Supplies the setup and helpers of EngineTest. SetUp points ProgramData and PUBLIC at folders
 * inside a fresh scratch folder and clears the product's uninstall key and autostart value, and
 * TearDown clears them again and deletes the scratch folder, so each test starts and ends without
 * product records. The other helpers write files, read or set the registry values the engine uses,
 * and build the lines the recording Machine is expected to hold.
 */
#include "support/engine_fixture.hpp"

#include <span>

#include "engine/constants.hpp"
#include "engine/locations.hpp"

namespace test {

void EngineTest::SetUp() {
  scratch = scratch_folder(*sys, "engine");
  program_data = scratch + "\\ProgramData";
  public_dir = scratch + "\\Public";
  // Both variables are changed before any engine code runs, so it resolves the shared folders into
  // the scratch folder.
  set_env("ProgramData", program_data);
  set_env("PUBLIC", public_dir);
  (void)sys->delete_tree(os::Hive::LocalMachine, engine::product::kUninstallKey);
  if (auto run = sys->open_key(os::Hive::CurrentUser, engine::product::kRunKey, os::kKeyAllAccess)) {
    (void)(*run)->delete_value(engine::product::kAutostartValue);
  }
}

void EngineTest::TearDown() {
  (void)sys->delete_tree(os::Hive::LocalMachine, engine::product::kUninstallKey);
  if (auto run = sys->open_key(os::Hive::CurrentUser, engine::product::kRunKey, os::kKeyAllAccess)) {
    (void)(*run)->delete_value(engine::product::kAutostartValue);
  }
  (void)sys->remove_tree(scratch);
}

void EngineTest::write(std::string_view path, std::string_view text) {
  // Parent folders are made first, so a test can write at any depth. ASSERT_TRUE returns from this
  // method only, so callers keep running after a failure here.
  if (auto parent = engine::parent_folder(path)) {
    ASSERT_TRUE(sys->create_dirs(*parent));
  }
  auto file = sys->create_file(path);
  ASSERT_TRUE(file) << file.error().text;
  ASSERT_TRUE((*file)->write(std::as_bytes(std::span(text.data(), text.size()))));
  ASSERT_TRUE((*file)->close());
}

std::optional<std::string> EngineTest::install_location_value() {
  auto key = sys->open_key(os::Hive::LocalMachine, engine::product::kUninstallKey, os::kKeyRead);
  // An absent key reads as no value, just like an absent value.
  if (!key) return std::nullopt;
  return os::read_string_value(**key, "InstallLocation");
}

std::optional<std::string> EngineTest::autostart_value() {
  auto key = sys->open_key(os::Hive::CurrentUser, engine::product::kRunKey, os::kKeyRead);
  if (!key) return std::nullopt;
  return os::read_string_value(**key, engine::product::kAutostartValue);
}

void EngineTest::set_install_location(std::string_view location) {
  auto key = sys->create_key(os::Hive::LocalMachine, engine::product::kUninstallKey, os::kKeyAllAccess);
  ASSERT_TRUE(key) << key.error().text;
  ASSERT_TRUE((*key)->set_string("InstallLocation", location));
}

std::vector<std::string> EngineTest::out_lines() const {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits at '\n' and keeps any text after the last one as a final line, so "a\n\nb" gives {"a",
  // "", "b"}, "a\n" gives {"a"} and an empty output gives no lines; '\r' is kept.
  while (start < machine.out.size()) {
    const auto end = machine.out.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(machine.out.substr(start));
      break;
    }
    lines.push_back(machine.out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace test

namespace test {

std::string EngineTest::sc_run(std::string_view verb) {
  // With a system folder of C:\Windows\System32 and verb "stop" this gives "run
  // C:\Windows\System32\sc.exe stop KorvalenConnectService".
  return "run " + sys->system_dir().value() + "\\sc.exe " + std::string(verb) + " KorvalenConnectService";
}

std::string EngineTest::powershell_run() {
  return "run " + sys->system_dir().value() + "\\WindowsPowerShell\\v1.0\\powershell.exe";
}

}  // namespace test

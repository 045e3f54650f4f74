#include "engine/uninstall.hpp"

#include "engine/constants.hpp"
#include "engine/engine_lock.hpp"
#include "engine/install.hpp"
#include "engine/locations.hpp"
#include "engine/product_files.hpp"
#include "engine/relocation.hpp"
#include "engine/service.hpp"

namespace engine {
namespace {

void remove_folder_if_present(os::System& sys, std::string_view path) {
  if (is_folder(sys, path)) (void)sys.remove_tree(path);
}

}  // namespace

std::optional<std::string> read_install_location(os::System& sys) {
  auto key = sys.open_key(os::Hive::LocalMachine, product::kUninstallKey, os::kKeyRead);
  if (!key) return std::nullopt;
  auto value = os::read_string_value(**key, "InstallLocation");
  if (!value || value->empty()) return std::nullopt;
  return value;
}

void remove_shortcuts(os::System& sys) {
  (void)sys.remove_file(start_menu_shortcut(sys));
  (void)sys.remove_file(desktop_shortcut(sys));
}

void remove_autostart_value(os::System& sys) {
  auto key = sys.open_key(os::Hive::CurrentUser, product::kRunKey, os::kKeySetValue);
  if (key) (void)(*key)->delete_value(product::kAutostartValue);
}

void remove_dir_with_retries(os::System& sys, std::string_view folder) {
  auto files = ProductFiles::embedded(sys);
  remove_install_folder(sys, folder, files);
}

void remove_registry_records(os::System& sys) {
  (void)sys.delete_tree(os::Hive::LocalMachine, product::kUninstallKey);
  (void)sys.delete_tree(os::Hive::CurrentUser, product::kClassKey);
  const auto hives = sys.subkeys(os::Hive::Users, "");
  if (!hives) return;
  for (const auto& name : *hives) {
    if (name.ends_with(product::kSkippedUserHiveSuffix)) continue;
    (void)sys.delete_tree(os::Hive::Users, name + "\\" + std::string(product::kClassKey));
  }
}

void remove_user_data(os::System& sys) {
  if (const auto mine = current_user_data_folder(sys)) remove_folder_if_present(sys, *mine);
  const std::string profiles = profiles_folder(sys);
  if (const auto entries = sys.list(profiles)) {
    for (const auto& entry : *entries) {
      if (entry) remove_folder_if_present(sys, profile_data_folder(join(profiles, entry->name)));
    }
  }
  remove_folder_if_present(sys, machine_data_folder(sys));
}

OperationResult run_uninstall_steps(os::System& sys, UiHandle* ui) {
  const auto one_run = hold_engine_lock(sys);
  ProgressReporter reporter(sys, ui, kUninstallProgressEvent);
  auto location = read_install_location(sys);
  if (!location) location = removal_start_folder(sys);

  reporter.report(0.10f, "Останавливаем службу…", "Служба остановлена и снята");
  stop_and_delete_service(sys);
  reporter.report(0.30f, "Останавливаем ядра…", "Процессы ядер завершены");
  if (location) stop_processes_in_location(sys, *location);
  reporter.report(0.45f, "Удаляем ярлыки…", "Ярлыки и автозапуск удалены");
  remove_shortcuts(sys);
  remove_autostart_value(sys);
  reporter.report(0.60f, "Чистим реестр…", "Записи реестра удалены");
  remove_registry_records(sys);
  reporter.report(0.75f, "Удаляем данные…", "Пользовательские данные удалены");
  remove_user_data(sys);
  reporter.report(0.90f, "Удаляем файлы…", "Папка установки очищена");
  if (location) remove_dir_with_retries(sys, *location);
  reporter.report(1.00f, "Готово", "Korvalen Connect удалён");
  return {};
}

}  // namespace engine

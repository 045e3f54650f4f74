#include "engine/uninstall.hpp"

#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/constants.hpp"
#include "engine/engine_lock.hpp"
#include "engine/install.hpp"
#include "engine/locations.hpp"
#include "engine/product_files.hpp"
#include "engine/relocation.hpp"
#include "engine/service.hpp"

namespace engine {
namespace {

// Removes the data folder base + parts, going through no link: base and every folder on
// the way are opened as themselves and held (so none can be swapped for a link
// meanwhile), and a link on the way ends the walk. The data folder itself goes as a
// tree, or as a link when it is a link to a folder.
void remove_data_folder(os::System& sys, std::string_view base, std::initializer_list<std::string_view> parts) {
  std::vector<std::unique_ptr<os::HeldDir>> held;
  auto first = sys.hold_dir(base);
  if (!first) return;
  held.push_back(std::move(*first));
  std::string path(base);
  std::size_t left = parts.size();
  for (const auto part : parts) {
    path = join(path, part);
    if (--left == 0) break;
    auto next = sys.hold_dir(path);
    if (!next) return;
    held.push_back(std::move(*next));
  }
  if (const auto entry = sys.entry_info(path); entry && entry->is_dir) {
    (void)sys.remove_tree(path);
  }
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
  if (const auto roaming = sys.roaming_app_data()) remove_data_folder(sys, *roaming, {product::kDataFolderName});
  const std::string profiles = profiles_folder(sys);
  if (const auto entries = sys.list(profiles)) {
    for (const auto& entry : *entries) {
      // A profile that is a link (as "All Users" is) is not gone into.
      if (!entry || entry->is_name_surrogate || !entry->is_dir) continue;
      remove_data_folder(sys, join(profiles, entry->name), {"AppData", "Roaming", product::kDataFolderName});
    }
  }
  remove_data_folder(sys, program_data_base(sys), {product::kDataFolderName});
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

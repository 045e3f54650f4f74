#include "engine/install.hpp"

#include "engine/constants.hpp"
#include "engine/engine_lock.hpp"
#include "engine/locations.hpp"
#include "engine/payload.hpp"
#include "engine/product_files.hpp"
#include "engine/protected_places.hpp"
#include "engine/registry_records.hpp"
#include "engine/service.hpp"
#include "engine/shortcuts.hpp"

namespace engine {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPartialSuffix = ".partial";

// Readies an earlier installation for the copy; the folder itself stays. A link that
// stands where a product file or folder belongs goes, as a link, so that the copy never
// writes through it. The product's own files are not deleted first: the copy replaces
// each of them with the same name and content, and a file that is not the product's
// by name and content is never deleted.
void clear_earlier_installation(os::System& sys, std::string_view dir) {
  stop_processes_in_location(sys, dir);
  auto files = ProductFiles::embedded(sys);
  (void)remove_links_at_product_names(sys, dir, files);
}

// The uninstaller copy, written under another name beside it and given its name only
// when whole, so that the folder never holds a part of it. Whatever stood at the
// temporary name goes first (a link as a link), and nothing is left there on a failure.
void write_uninstaller_copy(os::System& sys, std::string_view dir) {
  const auto self = sys.current_exe();
  if (!self) return;
  const std::string target = uninstaller_copy(dir);
  const std::string partial = target + std::string(kPartialSuffix);
  (void)sys.remove_tree(partial);
  (void)sys.remove_file(partial);
  if (sys.copy_file(*self, partial) && sys.rename_file(partial, target)) return;
  (void)sys.remove_file(partial);
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

std::unexpected<os::Error> with_prefix(std::string_view prefix, const os::Error& error) {
  return message(std::string(prefix) + error.text);
}

}  // namespace

os::Status copy_dir_recursive(os::System& sys, std::string_view source, std::string_view target) {
  if (auto made = sys.create_dirs(target); !made) return made;
  auto entries = sys.list(source);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    if (!entry) return std::unexpected(entry.error());
    const std::string from = join(source, entry->name);
    const std::string to = join(target, entry->name);
    if (entry->is_dir && !entry->is_name_surrogate) {
      if (auto copied = copy_dir_recursive(sys, from, to); !copied) return copied;
    } else if (auto copied = sys.copy_held_file(from, to); !copied) {
      return copied;
    }
  }
  return {};
}

bool holds_earlier_installation(os::System& sys, std::string_view folder) {
  return is_file(sys, join(folder, product::kClientProgram)) && is_file(sys, join(folder, product::kUninstallerCopy)) &&
         is_folder(sys, join(folder, "binaries"));
}

void stop_processes_in_location(os::System& sys, std::string_view location) {
  if (is_protected_location(sys, location)) return;
  kill_processes_in_dir(sys, location);
}

OperationResult run_install(os::System& sys, UiHandle* ui, const InstallOptions& options) {
  // A folder of blanks would name the working folder; a relative one is made absolute
  // here, so that the records name the folder wherever the removal starts from.
  if (is_blank(options.dir)) return message("Не указана папка установки.");
  const auto full = sys.full_path(options.dir);
  if (!full) return with_prefix("Не удалось создать папку установки: ", full.error());
  const std::string& dir = *full;

  const auto one_run = hold_engine_lock(sys);
  ProgressReporter reporter(sys, ui, kInstallProgressEvent);
  reporter.report(0.08f, "Подготовка…", "Проверены права доступа");

  const auto payload = prepare_payload(sys);
  if (!payload) return message(payload.error().text);
  const UnpackedPayloadRemoval removal(sys, *payload);

  if (sys.stat(dir)) {
    request_service_stop(sys);
    wait_for_service_stop(sys);
    if (holds_earlier_installation(sys, dir)) clear_earlier_installation(sys, dir);
  }

  if (auto made = sys.create_dirs(dir); !made) return with_prefix("Не удалось создать папку установки: ", made.error());
  reporter.report(0.25f, "Копирование файлов приложения…", "Начато копирование");
  if (auto copied = copy_dir_recursive(sys, payload->folder, dir); !copied) {
    return with_prefix("Ошибка копирования файлов: ", copied.error());
  }
  reporter.report(0.6f, "Копирование файлов приложения…", "Файлы приложения скопированы");

  const std::string client = client_program(dir);
  reporter.report(0.72f, "Создание ярлыков…", "Ярлык в меню «Пуск»");
  if (auto made = create_start_menu_shortcut(sys, client); !made) {
    return with_prefix("Ошибка ярлыка меню Пуск: ", made.error());
  }
  if (options.desktopShortcut) {
    if (auto made = create_desktop_shortcut(sys, client); !made) {
      return with_prefix("Ошибка ярлыка рабочего стола: ", made.error());
    }
    reporter.report(0.8f, "Создание ярлыков…", "Ярлык на рабочем столе");
  }

  reporter.report(0.88f, "Регистрация…", "Запись в «Программы и компоненты»");
  write_uninstaller_copy(sys, dir);
  if (auto written = write_uninstall_entry(sys, dir); !written) {
    return with_prefix("Ошибка записи реестра: ", written.error());
  }
  if (options.autostart) {
    if (auto set = set_autostart(sys, client); !set) return with_prefix("Ошибка автозапуска: ", set.error());
    reporter.report(0.92f, "Регистрация…", "Настроен автозапуск");
  }

  reporter.report(0.96f, "Установка службы…", "Регистрация службы VPN");
  install_service(sys, dir);
  reporter.report(1.0f, "Завершение…", "Установка завершена");
  return {};
}

}  // namespace engine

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
constexpr int kReplaceAttempts = 20;
constexpr auto kReplacePause = 50ms;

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

// The uninstaller copy, written to a new file under another name beside it and given its
// name only when whole, so that the folder never holds a part of it. Whatever stood at
// the temporary name goes first (a link as a link); the new file is made exclusively,
// so nothing is written through what may stand there again, and nothing is left there
// on a failure.
void write_uninstaller_copy(os::System& sys, std::string_view dir) {
  const auto self = sys.current_exe();
  if (!self) return;
  const std::string target = uninstaller_copy(dir);
  const std::string partial = target + std::string(kPartialSuffix);
  (void)sys.remove_tree(partial);
  (void)sys.remove_file(partial);
  if (const auto standing = sys.entry_info(target); standing && standing->is_name_surrogate && standing->is_dir) {
    (void)sys.remove_tree(target);  // a folder link cannot be replaced by a file
  }
  (void)sys.replace_with_copy(*self, partial, target, false);
}

// A file of the payload: a new file, made at its name when nothing stands there. A file
// that stands there and is plainly our own (an earlier install's, which nobody else can
// change) takes the new bytes in place, as a reinstall over the same files is cheapest
// so; anything else is replaced by a new file written under a name nobody can guess
// beside it. A folder link that a file cannot replace goes (as a link) when the first
// try fails; then it is tried again a few times while the name is in use by someone
// else. With hold, the file stays held for reading only, unshared, until the result is
// destroyed.
os::Result<std::unique_ptr<os::Held>> replace_file(os::System& sys, os::HeldDir& folder, const std::string& from,
                                                   const std::string& to, bool hold) {
  const auto fresh = [&] { return to + "-" + random_hex(sys) + std::string(kPartialSuffix); };
  // A free name is made at once; a held file always takes its name by the handle that
  // holds it, so that the name is its from then on.
  auto done = sys.replace_with_copy(from, hold ? fresh() : to, to, hold);
  if (done) return done;
  if (!hold && sys.overwrite_own_file(folder, to, from)) return std::unique_ptr<os::Held>();
  if (const auto standing = sys.entry_info(to); standing && standing->is_name_surrogate && standing->is_dir) {
    (void)sys.remove_tree(to);
  }
  for (int attempt = 1; attempt < kReplaceAttempts && !done; ++attempt) {
    if (attempt > 1) sys.sleep(kReplacePause);
    done = sys.replace_with_copy(from, fresh(), to, hold);
  }
  return done;
}

// Gives a held folder the install folder's access unless only the administrators and
// the system can change it already.
os::Status protect_unless_closed(os::HeldDir& folder) {
  const auto others = folder.others_may_write();
  if (!others) return std::unexpected(others.error());
  return *others ? folder.protect() : os::Status{};
}

// The folder at path below the install folder, made a plain folder of its own: what
// stands there as a link goes (as a link) and a folder is made in its place; then held
// as itself. protect: given the install folder's access when others may change it.
os::Result<std::unique_ptr<os::HeldDir>> plain_folder(os::System& sys, const std::string& path, bool protect) {
  const auto standing = sys.entry_info(path);
  if (standing && standing->is_name_surrogate) (void)sys.remove_tree(path);
  if (!standing || standing->is_name_surrogate) {
    if (auto made = sys.create_dir(path); !made) return std::unexpected(made.error());
  }
  auto held = sys.hold_dir(path);
  if (!held || !protect) return held;
  if (auto set = protect_unless_closed(**held); !set) return std::unexpected(set.error());
  return held;
}

// The copy of the payload into the install folder. Every folder on the way to a file is
// a plain folder held while its files are written; the service program stays held from
// its copy on, for its run.
struct PayloadCopy {
  os::System& sys;
  bool protect = false;  // the install folder was given its access: so is each folder below
  std::unique_ptr<os::Held> service;

  // target: held as folder while its files are written.
  os::Status copy(const std::string& source, const std::string& target, os::HeldDir& folder,
                  const std::string& prefix) {
    auto entries = sys.list(source);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
      if (!entry) return std::unexpected(entry.error());
      const std::string from = join(source, entry->name);
      const std::string to = join(target, entry->name);
      const std::string key = prefix + ProductFiles::key_of(entry->name);
      if (entry->is_dir && !entry->is_name_surrogate) {
        auto below = plain_folder(sys, to, protect);
        if (!below) return std::unexpected(below.error());
        if (auto copied = copy(from, to, **below, key + "\\"); !copied) return copied;
        continue;
      }
      const bool is_service = key == ProductFiles::key_of(product::kServiceProgram);
      auto written = replace_file(sys, folder, from, to, is_service);
      if (!written) return std::unexpected(written.error());
      if (is_service) service = std::move(*written);
    }
    return {};
  }
};

// Whether the install folder holds nothing but entries of the product's names at its
// top, whatever they hold: the payload's files and folders, the uninstaller and its
// partial file. An empty folder holds nothing else either.
bool holds_only_product_names(os::System& sys, std::string_view dir) {
  const auto entries = sys.list(dir);
  if (!entries) return false;
  const auto files = ProductFiles::embedded(sys);
  const std::string partial = std::string(product::kUninstallerCopy) + std::string(kPartialSuffix);
  for (const auto& entry : *entries) {
    if (!entry) return false;
    const std::string key = ProductFiles::key_of(entry->name);
    if (!files.names_file(key) && !files.names_folder(key) && key != partial) return false;
  }
  return true;
}

// The install folder held as itself, and given Program Files' access when the install
// made it or it holds only the product's names, unless only the administrators and the
// system can change it already. A folder with other things of the user keeps its access.
os::Result<std::unique_ptr<os::HeldDir>> hold_install_folder(os::System& sys, std::string_view dir, bool made,
                                                             bool& protect) {
  auto held = sys.hold_dir(dir);
  if (!held) return held;
  protect = made || holds_only_product_names(sys, dir);
  if (!protect) return held;
  if (auto set = protect_unless_closed(**held); !set) return std::unexpected(set.error());
  return held;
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
  auto folder = sys.hold_dir(target);
  if (!folder) return std::unexpected(folder.error());
  PayloadCopy copy{sys};
  return copy.copy(std::string(source), std::string(target), **folder, "");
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

  constexpr std::string_view kNoFolder = "Не удалось создать папку установки: ";
  const bool existed = sys.stat(dir).has_value();
  if (existed) {
    // A folder that is a link itself is never installed into, nor cleared.
    if (const auto standing = sys.entry_info(dir); standing && standing->is_name_surrogate) {
      if (auto refused = sys.hold_dir(dir); !refused) return with_prefix(kNoFolder, refused.error());
    }
    request_service_stop(sys);
    wait_for_service_stop(sys);
    if (holds_earlier_installation(sys, dir)) clear_earlier_installation(sys, dir);
  }

  if (auto made = sys.create_dirs(dir); !made) return with_prefix(kNoFolder, made.error());
  PayloadCopy copy{sys};
  const auto folder = hold_install_folder(sys, dir, !existed, copy.protect);
  if (!folder) return with_prefix(kNoFolder, folder.error());
  reporter.report(0.25f, "Копирование файлов приложения…", "Начато копирование");
  if (auto copied = copy.copy(payload->folder, dir, **folder, ""); !copied) {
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
  // Only the service program the copy wrote, held unshared until its run has ended.
  if (copy.service) install_service(sys, dir);
  copy.service.reset();
  reporter.report(1.0f, "Завершение…", "Установка завершена");
  return {};
}

}  // namespace engine

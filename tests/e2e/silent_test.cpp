// The shipped program run as a user or a deployment tool runs it.
#include <gtest/gtest.h>

#include "engine/constants.hpp"
#include "engine/locations.hpp"
#include "support/test_system.hpp"

namespace {

namespace product = engine::product;

// The exact standard output of a successful silent install, one line per step with its percentage
// right-aligned in brackets; the last line equals e2e::kInstalledLine.
const char* const kInstallLines =
    "[  8%] Подготовка… — Проверены права доступа\n"
    "[ 25%] Копирование файлов приложения… — Начато копирование\n"
    "[ 60%] Копирование файлов приложения… — Файлы приложения скопированы\n"
    "[ 72%] Создание ярлыков… — Ярлык в меню «Пуск»\n"
    "[ 80%] Создание ярлыков… — Ярлык на рабочем столе\n"
    "[ 88%] Регистрация… — Запись в «Программы и компоненты»\n"
    "[ 92%] Регистрация… — Настроен автозапуск\n"
    "[ 96%] Установка службы… — Регистрация службы VPN\n"
    "[100%] Завершение… — Установка завершена\n";

// The removal's full output, compared whole, so any step that is added, dropped or reordered fails
// the test; the relocated copy prints it on the same pipe.
const char* const kUninstallLines =
    "[ 10%] Останавливаем службу… — Служба остановлена и снята\n"
    "[ 30%] Останавливаем ядра… — Процессы ядер завершены\n"
    "[ 45%] Удаляем ярлыки… — Ярлыки и автозапуск удалены\n"
    "[ 60%] Чистим реестр… — Записи реестра удалены\n"
    "[ 75%] Удаляем данные… — Пользовательские данные удалены\n"
    "[ 90%] Удаляем файлы… — Папка установки очищена\n"
    "[100%] Готово — Korvalen Connect удалён\n";

// Holds its own copies of run and exists, without a fixed install folder or an install helper, so
// each test picks its own paths.
class Silent : public testing::Test {
 protected:
  void SetUp() override { test::share_machine_with_children(*sys); }

  // A failed start yields a default ProcessOutput, so the test's own expectations on exit_code and
  // out fail instead of the test stopping here.
  os::ProcessOutput run(const std::string& program, std::vector<std::string> args) {
    auto result = sys->run_hidden(program, args);
    EXPECT_TRUE(result) << program << ": " << result.error().text;
    return result.value_or(os::ProcessOutput{});
  }
  // Gives nullopt when the key cannot be opened, so an absent key compares equal to std::nullopt
  // just as a missing value does.
  std::optional<std::string> value(os::Hive hive, std::string_view key, std::string_view name) {
    auto k = sys->open_key(hive, key, os::kKeyRead);
    if (!k) return std::nullopt;
    return os::read_string_value(**k, name);
  }
  bool exists(std::string_view p) { return sys->stat(p).has_value(); }
  // Queries the service by name through sc; only a started query with exit code zero counts as
  // registered.
  bool service_registered() {
    const std::string args[] = {"query", std::string(product::kServiceName)};
    const auto q = sys->run_hidden("sc", args);
    return q && q->exit_code == 0;
  }

  std::unique_ptr<os::System> sys = test::make_system();
  const std::string setup = test::from_host_path(KORVALEN_SETUP_PROGRAM);
  const bool on_windows = test::platform_description() != "host stand-in";
};

TEST_F(Silent, InstallAndRemoveAsAUserWould) {
  const std::string dir = "C:\\Program Files\\Korvalen Connect";
  const auto installed = run(setup, {"--install-silent", dir});
  EXPECT_EQ(installed.exit_code, 0u) << installed.err;
  // Compared whole rather than by suffix: every step's line must appear, in order, and nothing
  // else.
  EXPECT_EQ(installed.out, kInstallLines);
  EXPECT_EQ(installed.err, "");

  const std::string client = engine::client_program(dir);
  EXPECT_TRUE(exists(client));
  EXPECT_TRUE(exists(dir + "\\binaries\\korvalen-service.exe"));
  EXPECT_TRUE(exists(engine::uninstaller_copy(dir)));
  // The fixed unpack name in the temporary folder stays empty after a successful install.
  EXPECT_FALSE(exists(engine::payload_folder(*sys).value()));  // the unpacked copy is gone
  for (const auto& link : {engine::start_menu_shortcut(*sys), engine::desktop_shortcut(*sys)}) {
    const auto info = sys->read_shell_link(link);
    ASSERT_TRUE(info) << link << ": " << info.error().text;
    EXPECT_EQ(info->target, client);
  }
  EXPECT_EQ(value(os::Hive::LocalMachine, product::kUninstallKey, "InstallLocation"), dir);
  // The path is quoted because dir holds a space; unquoted, the command would split after
  // "C:\Program".
  EXPECT_EQ(value(os::Hive::LocalMachine, product::kUninstallKey, "QuietUninstallString"),
            "\"" + dir + "\\uninstall.exe\" --uninstall-silent");
  EXPECT_EQ(value(os::Hive::CurrentUser, product::kRunKey, product::kAutostartValue), "\"" + client + "\"");
  if (on_windows) {
    EXPECT_TRUE(service_registered());
  }

  // The uninstaller copy relocates itself; its copy prints on the same output.
  const std::string copy = engine::relocated_uninstaller(*sys).value();
  (void)sys->remove_file(copy);
  // The relocated copy was deleted just before, so finding it at the end shows this removal made
  // it.
  const auto removed = run(engine::uninstaller_copy(dir), {"--uninstall-silent"});
  EXPECT_EQ(removed.exit_code, 0u) << removed.err;
  EXPECT_EQ(removed.out, kUninstallLines);
  EXPECT_FALSE(exists(dir));
  EXPECT_FALSE(exists(engine::start_menu_shortcut(*sys)));
  EXPECT_FALSE(exists(engine::desktop_shortcut(*sys)));
  EXPECT_FALSE(sys->open_key(os::Hive::LocalMachine, product::kUninstallKey, os::kKeyRead));
  EXPECT_EQ(value(os::Hive::CurrentUser, product::kRunKey, product::kAutostartValue), std::nullopt);
  if (on_windows) {
    EXPECT_FALSE(service_registered());
  }
  EXPECT_TRUE(exists(copy));  // the relocated copy stays
}

TEST_F(Silent, AFailedInstallSaysWhyOnStandardError) {
  const std::string folder = test::scratch_folder(*sys, "e2e");
  // A plain file stands where the install folder should be, so creating the folder fails right
  // after the first step.
  const std::string file = folder + "\\not-a-folder";
  auto f = sys->create_file(file);
  ASSERT_TRUE(f && (*f)->close());
  const auto result = run(setup, {"--install-silent", file});
  EXPECT_EQ(result.exit_code, 1u);
  // Only the access check's line is printed before the failure; no later percentage appears.
  EXPECT_EQ(result.out, "[  8%] Подготовка… — Проверены права доступа\n");
  EXPECT_TRUE(result.err.starts_with("Не удалось создать папку установки: ")) << result.err;
  EXPECT_TRUE(result.err.ends_with(")\n")) << result.err;
  // The first newline is the last character, so the message is exactly one line.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1);  // one line
  (void)sys->remove_tree(folder);
}

TEST_F(Silent, WindowedModesCannotStartWithoutAWebView) {
  const auto result = run(setup, {});
  // With no arguments the windowed mode starts; without a web view it exits with 101 and prints
  // nothing on standard output.
  EXPECT_EQ(result.exit_code, 101u);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("ошибка запуска установщика Korvalen Connect: ")) << result.err;
}

}  // namespace

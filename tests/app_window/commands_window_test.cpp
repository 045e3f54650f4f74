// The commands in a real window: the test page of commands_page in WebKitGTK under the
// X display of the run (xvfb-run), on a fresh stand-in machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "os/host/host_system.hpp"
#include "engine/install.hpp"
#include "engine/locations.hpp"
#include "support/engine_fixture.hpp"

extern char** environ;

namespace {

using nlohmann::json;

struct PageRun {
  int exit_code = -1;
  std::string out;
  json report;  // the page's record, from the last line of standard output
};

// Runs a command to its end and gives its standard output.
std::string capture(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  if (rc == 0) waitpid(pid, nullptr, 0);
  return out;
}

// Runs the test page with the scenario; `meanwhile` runs with the program's process id
// while the window is up. `cpus`, when given, pins the program to those cores (a taskset
// list). Ends a program that is still running after 60 s.
PageRun run_page(const json& scenario, const std::function<void(pid_t)>& meanwhile = {}, const std::string& cpus = {}) {
  PageRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> args;
  if (!cpus.empty()) args = {"taskset", "-c", cpus};
  args.push_back(KORVALEN_COMMANDS_PAGE);
  args.push_back(scenario.dump());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return run;
  }
  std::thread watchdog([pid] {
    for (int i = 0; i < 600; ++i) {
      if (kill(pid, 0) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
  });
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<std::size_t>(n));
  });
  if (meanwhile) meanwhile(pid);
  reader.join();
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  watchdog.join();
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string last = run.out;
  while (!last.empty() && last.back() == '\n') last.pop_back();
  last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
  run.report = json::parse(last, nullptr, false);
  return run;
}

class CommandsInWindow : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    test::share_machine_with_children(*sys);
  }
  std::string dir() const { return scratch + "\\Korvalen Connect"; }

  // The record's events and the one answer, which must come last.
  static std::vector<json> events_before_answer(const PageRun& run, json& answer) {
    std::vector<json> events;
    const json& record = run.report.at("record");
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (record[i]["kind"] == "event") {
        events.push_back(record[i]);
      } else {
        EXPECT_EQ(i, record.size() - 1) << "the answer came before an event: " << record.dump();
        answer = record[i];
      }
    }
    return events;
  }
};

TEST_F(CommandsInWindow, InstallEmitsItsProgressInOrderBeforeItsReply) {
  const PageRun run = run_page({{"command", "install"},
                            {"args", {{"opts", {{"dir", dir()}, {"desktopShortcut", true}, {"autostart", true}}}}},
                            {"listen", "install://progress"},
                            {"probe", true},
                            {"fault", "slow"}});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  ASSERT_TRUE(run.report.contains("record")) << run.out;
  json answer;
  const auto events = events_before_answer(run, answer);
  EXPECT_EQ(answer, (json{{"kind", "resolved"}, {"value", nullptr}}));
  ASSERT_EQ(events.size(), 9u) << run.report.dump();
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "install://progress");
    EXPECT_EQ(events[i]["payload"]["log"].size(), i + 1) << "in order, none lost";
  }
  EXPECT_EQ(events[0]["payload"], json::parse(R"({"fraction":0.08,"step":"Подготовка…","log":["Проверены права доступа"]})"));
  EXPECT_EQ(events[8]["payload"]["fraction"], 1.0);
  EXPECT_EQ(events[8]["payload"]["step"], "Завершение…");
  EXPECT_EQ(events[0]["keys"], json::parse(R"(["fraction","step","log"])")) << "the page sees the keys in order";

  // The installation is on the machine.
  EXPECT_TRUE(exists(engine::client_program(dir())));
  EXPECT_EQ(install_location_value(), dir());
  EXPECT_TRUE(exists(engine::desktop_shortcut(*sys)));

  // The event loop answered app_mode while the engine ran.
  const json& latencies = run.report.at("latencies");
  ASSERT_FALSE(latencies.empty()) << "app_mode was not answered while the install ran";
  std::vector<double> ms;
  for (const auto& l : latencies) {
    EXPECT_EQ(l["mode"], "install");
    ms.push_back(l["ms"].get<double>());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("app_mode during the install: %zu calls, median %.2f ms, max %.2f ms\n", ms.size(), ms[ms.size() / 2],
              ms.back());
}

TEST_F(CommandsInWindow, InstallFailuresRejectWithTheirMessage) {
  const struct {
    const char* name;
    json scenario;
    std::string rejection;  // a regular expression
    std::size_t events;
  } cases[] = {
      {"registry",
       {{"command", "install"}, {"args", {{"opts", json::array({dir(), true, true})}}}, {"fault", "registry"}},
       "Ошибка записи реестра: Access is denied\\. \\(os error 5\\)",
       6},
      {"engine throws",
       {{"command", "install"}, {"args", {{"opts", json::array({dir() + "-t", true, true})}}}, {"fault", "throw"}},
       "установка прервана",
       1},
      {"waiting task throws", {{"command", "wait_panics"}, {"args", json::object()}},
       "task \\d+ panicked with message \"the receive failed\"",
       0},
      {"no opts", {{"command", "install"}, {"args", json::object()}},
       "invalid args `opts` for command `install`: command install missing required key opts",
       0},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.scenario["listen"] = "install://progress";
    const PageRun run = run_page(c.scenario);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    ASSERT_TRUE(run.report.contains("record")) << run.out;
    json answer;
    const auto events = events_before_answer(run, answer);
    EXPECT_EQ(events.size(), c.events);
    EXPECT_EQ(answer["kind"], "rejected");
    ASSERT_TRUE(answer["value"].is_string()) << answer;
    EXPECT_TRUE(std::regex_match(answer["value"].get<std::string>(), std::regex(c.rejection))) << answer["value"];
  }
  EXPECT_FALSE(exists(dir() + "-t"));
}

TEST_F(CommandsInWindow, UninstallWithAnEmptyObjectRemovesTheInstallation) {
  test::Machine quiet(*sys);
  ASSERT_TRUE(engine::run_install(quiet, nullptr, {dir(), true, true}));
  ASSERT_TRUE(exists(engine::client_program(dir())));
  // The uninstaller is the product's when it holds the removing program's own bytes:
  // here the page program's, not this test's.
  auto* host = dynamic_cast<os::HostSystem*>(sys.get());
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(sys->copy_file(host->to_windows(KORVALEN_COMMANDS_PAGE), engine::uninstaller_copy(dir())));
  const PageRun run = run_page({{"command", "uninstall"}, {"args", json::object()}, {"listen", "uninstall://progress"}});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  json answer;
  const auto events = events_before_answer(run, answer);
  EXPECT_EQ(answer, (json{{"kind", "resolved"}, {"value", nullptr}}));
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events.back()["payload"]["log"].back(), "Korvalen Connect удалён");
  EXPECT_FALSE(exists(dir()));
  EXPECT_EQ(install_location_value(), std::nullopt);
  EXPECT_FALSE(exists(engine::start_menu_shortcut(*sys)));
}

// True until the process has ended (a zombie has ended); it is not reaped here.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The visible windows of the process other than "main": its folder pickers.
std::size_t visible_pickers(pid_t pid) {
  std::size_t n = 0;
  std::istringstream ids(capture({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
  for (std::string w; ids >> w;) {
    const std::string name = capture({"xdotool", "getwindowname", w});
    if (!name.empty() && name.find("Korvalen Connect") == std::string::npos) ++n;
  }
  return n;
}

// Twelve "Обзор…" clicks just before an install, more than the runtime has workers: one
// picker opens, the others answer null at once, and the install runs to its answer with
// every event, on one core, on two and on all.
TEST_F(CommandsInWindow, PickersLeftOpenNeitherMultiplyNorStallAnInstall) {
  for (const std::string cpus : {"0", "0,1", ""}) {
    SCOPED_TRACE("cores " + (cpus.empty() ? std::string("all") : cpus));
    const std::string folder = dir() + "-" + std::to_string(cpus.size());
    std::size_t most_pickers = 0;
    const PageRun run = run_page(
        {{"command", "install"},
         {"args", {{"opts", {{"dir", folder}, {"desktopShortcut", false}, {"autostart", false}}}}},
         {"listen", "install://progress"},
         {"pickers", 12},
         {"fault", "slow"}},
        [&](pid_t pid) {
          while (running(pid)) {
            most_pickers = std::max(most_pickers, visible_pickers(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        },
        cpus);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    ASSERT_TRUE(run.report.contains("record")) << run.out;
    json answer;
    const auto events = events_before_answer(run, answer);
    EXPECT_EQ(answer, (json{{"kind", "resolved"}, {"value", nullptr}}));
    EXPECT_EQ(events.size(), 7u) << "every step of an install without shortcut and autostart";
    EXPECT_TRUE(exists(engine::client_program(folder)));
    // The first picker is still open when the window closes; the others answered null
    // before the install's answer.
    ASSERT_TRUE(run.report.contains("pickers")) << run.out;
    const json& pickers = run.report.at("pickers");
    ASSERT_EQ(pickers.size(), 11u) << pickers;
    for (const auto& p : pickers) {
      EXPECT_EQ(p.value("value", json("missing")), nullptr) << p;
      EXPECT_LT(p["before"].get<std::size_t>(), run.report["record"].size()) << p;
    }
    EXPECT_LE(most_pickers, 1u);
  }
}

// The real GTK folder picker: it opens (at the given folder), Escape cancels it and
// answers null, Return selects the folder it shows and answers its path.
TEST_F(CommandsInWindow, TheGtkPickerAnswersByKeyPress) {
  const std::string folder = scratch + "\\Apps Ü";
  ASSERT_TRUE(sys->create_dirs(folder));
  const struct {
    const char* key;
    json answer;
  } cases[] = {
      {"Escape", nullptr},
      {"Return", folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    bool saw_picker = false;
    const PageRun run = run_page({{"command", "browse_dir"}, {"args", {{"current", folder}}}}, [&](pid_t pid) {
      // The picker is the program's visible window other than "main".
      for (int i = 0; i < 200 && !saw_picker; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string ids = capture({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
        for (std::size_t at = 0; at < ids.size() && !saw_picker;) {
          const auto end = ids.find('\n', at);
          const std::string w = ids.substr(at, end - at);
          at = end == std::string::npos ? ids.size() : end + 1;
          const std::string name = capture({"xdotool", "getwindowname", w});
          if (name.empty() || name.find("Korvalen Connect") != std::string::npos) continue;
          saw_picker = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it settle in its folder
          capture({"xdotool", "windowfocus", "--sync", w, "key", "--clearmodifiers", c.key});
        }
      }
    });
    EXPECT_TRUE(saw_picker) << "no picker window appeared";
    ASSERT_EQ(run.exit_code, 0) << run.out;
    ASSERT_TRUE(run.report.contains("record")) << run.out;
    EXPECT_EQ(run.report["record"], (json::array({{{"kind", "resolved"}, {"value", c.answer}}})));
  }
}

}  // namespace

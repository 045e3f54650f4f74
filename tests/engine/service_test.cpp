/*
 * Tests the service and process steps of the removal: the text of the PowerShell kill script and
 * its quoting, the engine's calls to sc.exe and PowerShell as seen through a recording system, and
 * on Windows the real service control manager. Recorder wraps the test system and logs each
 * program start, pause and service-state query into one ordered events list, so tests compare
 * whole sequences. Its states list scripts the answers to state queries, and its mode decides
 * whether programs really run. The Windows-only tests register, start, stop and delete the real
 * service, removing any left over from earlier runs before and after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/locations.hpp"
#include "engine/service.hpp"
#include "support/forwarding_system.hpp"
#include "support/test_system.hpp"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include "os/win32/util.hpp"
#endif

namespace {

using namespace std::chrono_literals;

// Records every program start and pause, in order. Programs run for real, fail to
// start, or are only recorded; pauses are never waited out unless asked.
class Recorder : public test::ForwardingSystem {
 public:
  // Run forwards to the wrapped system, FailToStart returns an os error 2 failure, and RecordOnly
  // returns an empty output without running anything.
  enum class Programs { Run, FailToStart, RecordOnly };

  Recorder(os::System& inner, Programs programs, bool real_sleep = false)
      : ForwardingSystem(inner), programs_(programs), real_sleep_(real_sleep) {}

  // Starts, pauses and state queries in the order they happened, as text such as "run <program>
  // [arg]" or "sleep 20 ms".
  std::vector<std::string> events;
  std::vector<std::vector<std::string>> calls;  // program, then its arguments

  // The call is recorded before the mode is applied, so a program that fails to start still shows
  // up in calls and events.
  os::Result<os::ProcessOutput> run_hidden(std::string_view program, std::span<const std::string> args) override {
    std::vector<std::string> call = {std::string(program)};
    call.insert(call.end(), args.begin(), args.end());
    calls.push_back(call);
    std::string event = "run " + std::string(program);
    for (const auto& a : args) event += " [" + a + "]";
    events.push_back(event);
    switch (programs_) {
      case Programs::Run:
        return inner().run_hidden(program, args);
      case Programs::FailToStart:
        return os::fail("The system cannot find the file specified. (os error 2)", 2);
      case Programs::RecordOnly:
        break;
    }
    return os::ProcessOutput{};
  }

  // Pauses are only logged unless real_sleep was asked for, so a 2 second wait costs no time in
  // most tests.
  void sleep(std::chrono::milliseconds d) override {
    events.push_back("sleep " + std::to_string(d.count()) + " ms");
    if (real_sleep_) inner().sleep(d);
  }

  // The service's state: these one per query, the last one for good; the real one
  // when there are none.
  std::vector<os::Result<ServiceState>> states;
  // Counts every state query, including those answered by the wrapped system.
  std::size_t queries = 0;

  os::Result<ServiceState> service_state(std::string_view name) override {
    // The index stops at the last element, so with states {NotStopped} every query returns
    // NotStopped; an empty list asks the wrapped system.
    const auto state = states.empty() ? inner().service_state(name) : states[std::min(queries, states.size() - 1)];
    ++queries;
    events.push_back("state " + std::string(name) + ": " + describe(state));
    return state;
  }

  // A failed query reads "error"; "?" is returned only for a value outside the three named states.
  static std::string describe(const os::Result<ServiceState>& state) {
    if (!state) return "error";
    switch (*state) {
      case ServiceState::Gone: return "gone";
      case ServiceState::Stopped: return "stopped";
      case ServiceState::NotStopped: return "not stopped";
    }
    return "?";
  }

 private:
  Programs programs_;
  bool real_sleep_;
};

// ---- PowerShell text ---------------------------------------------------------

TEST(PowerShellEscape, DoublesEverySingleQuoteFormAndNothingElse) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"C:\\Program Files\\Korvalen Connect", "C:\\Program Files\\Korvalen Connect"},
      {"C:\\O'Brien", "C:\\O''Brien"},
      {"\u2018left\u2019 \u201Alow\u201B", "\u2018\u2018left\u2019\u2019 \u201A\u201Alow\u201B\u201B"},
      {"''", "''''"},
      {"$env:TEMP `n \\ \" \u201C\u201D \u2032 \u2039", "$env:TEMP `n \\ \" \u201C\u201D \u2032 \u2039"},
      {"\u2017\u201C\u2020", "\u2017\u201C\u2020"},  // neighbours of the four quotes
      {"ends in a cut sequence \xE2\x80", "ends in a cut sequence \xE2\x80"},
      {"", ""},
  };
  // Only the four single-quote characters are doubled: the ASCII one and the three curly or low
  // forms in the cases. Their neighbours, double quotes, backticks, dollars and a truncated
  // multi-byte tail at the end pass through unchanged.
  for (const auto& c : cases) EXPECT_EQ(engine::escape_powershell_single_quoted(c.text), c.escaped) << c.text;
}

// Expected script for that folder with process 4242 spared. The prefix ends in a backslash so
// C:\Temp does not match C:\Temp2. Up to 15 passes stop every matching process and pause 400 ms,
// leaving the loop early once a pass finds none.
constexpr const char* kScriptForProgramFiles = R"ps($folder = 'C:\Program Files\Korvalen Connect'
$prefix = if ($folder.EndsWith('\')) { $folder } else { $folder + '\' }
for ($pass = 0; $pass -lt 15; $pass++) {
  $found = @(Get-CimInstance -ClassName Win32_Process | Where-Object {
    $_.ExecutablePath -and $_.ProcessId -ne 4242 -and $_.ExecutablePath.StartsWith($prefix, [System.StringComparison]::OrdinalIgnoreCase)
  })
  if ($found.Count -eq 0) { break }
  foreach ($process in $found) {
    Stop-Process -Id $process.ProcessId -Force -ErrorAction SilentlyContinue
  }
  Start-Sleep -Milliseconds 400
}
)ps";

TEST(KillScript, WholeText) {
  EXPECT_EQ(engine::kill_processes_script("C:\\Program Files\\Korvalen Connect", 4242), kScriptForProgramFiles);
}

TEST(KillScript, OnlyTheFolderLineDependsOnTheFolder) {
  const std::string base = kScriptForProgramFiles;
  // Everything from the first newline on must stay the same whatever the folder is.
  const std::string rest = base.substr(base.find('\n'));
  struct Case {
    const char* folder;
    const char* line;
  } cases[] = {
      {"C:\\Users\\O'Neil\\Korvalen", "$folder = 'C:\\Users\\O''Neil\\Korvalen'"},
      {"D:\\\u2018a\u2019\\\u201Ab\u201B", "$folder = 'D:\\\u2018\u2018a\u2019\u2019\\\u201A\u201Ab\u201B\u201B'"},
      {"C:\\$Korvalen $(calc)", "$folder = 'C:\\$Korvalen $(calc)'"},
      {"C:\\Program Files\\Korvalen Connect\\", "$folder = 'C:\\Program Files\\Korvalen Connect\\'"},
      {"C:\\';Remove-Item C:\\ -Recurse;'", "$folder = 'C:\\'';Remove-Item C:\\ -Recurse;'''"},
      {"C:\\bad\xFF", "$folder = 'C:\\bad\uFFFD'"},  // not text: the replacement character
  };
  // Each folder is quoted by doubling its single quotes, so text such as $(calc) or a quote
  // followed by a command stays inside one literal; a byte that is not valid text becomes U+FFFD.
  for (const auto& c : cases) {
    EXPECT_EQ(engine::kill_processes_script(c.folder, 4242), c.line + rest) << c.folder;
  }
}

// With no process to spare, the only change is that the ProcessId clause is left out of the
// filter.
TEST(KillScript, WithoutASparedProcessEveryMatchIsStopped) {
  std::string expected = kScriptForProgramFiles;
  const std::string clause = " -and $_.ProcessId -ne 4242";
  expected.erase(expected.find(clause), clause.size());
  EXPECT_EQ(engine::kill_processes_script("C:\\Program Files\\Korvalen Connect", std::nullopt), expected);
}

// ---- engine operations over a recorder -----------------------------------------

class ServiceSteps : public testing::Test {
 protected:
  std::unique_ptr<os::System> sys = test::make_system();
  // The tools are expected at full paths under the system folder, not looked up by bare name.
  const std::string sc = sys->system_dir().value() + "\\sc.exe";
  const std::string powershell = sys->system_dir().value() + "\\WindowsPowerShell\\v1.0\\powershell.exe";
};

// A system that cannot say where its own folders are.
class NoSystemFolders : public Recorder {
 public:
  using Recorder::Recorder;
  // Both folder queries fail with os error 5, so any program built from them cannot be named.
  os::Result<std::string> system_dir() override { return os::fail("Access is denied. (os error 5)", 5); }
  os::Result<std::string> windows_dir() override { return os::fail("Access is denied. (os error 5)", 5); }
};

TEST_F(ServiceSteps, SystemProgramsComeFromTheSystemsOwnFolders) {
  const std::string windows = sys->windows_dir().value();
  const std::pair<os::Result<std::string>, std::string> cases[] = {
      {engine::service_control_program(*sys), sc},
      {engine::powershell_program(*sys), powershell},
      {engine::explorer_program(*sys), windows + "\\explorer.exe"},
  };
  // On Windows all three files exist; on the host platform none does, yet the paths are still
  // built the same way.
  const bool on_windows = test::platform_description() != "host stand-in";
  for (const auto& [program, expected] : cases) {
    ASSERT_TRUE(program) << expected;
    EXPECT_EQ(*program, expected);
    // Wine has all three; the stand-in machine has none of them, like a bare name there.
    EXPECT_EQ(sys->stat(*program) == os::FileKind::File, on_windows) << *program;
  }
  // Each failure is passed through with its text unchanged rather than replaced by a bare program
  // name.
  NoSystemFolders blind(*sys, Recorder::Programs::RecordOnly);
  EXPECT_EQ(engine::service_control_program(blind).error().text, "Access is denied. (os error 5)");
  EXPECT_EQ(engine::powershell_program(blind).error().text, "Access is denied. (os error 5)");
  EXPECT_EQ(engine::explorer_program(blind).error().text, "Access is denied. (os error 5)");
}

TEST_F(ServiceSteps, StopWaitDeleteWhateverScDoes) {
  // Run for real: on the host "sc" does not exist and no service either; on Wine "sc"
  // reports a missing service, and there is none to wait for.
  for (const auto programs : {Recorder::Programs::Run, Recorder::Programs::FailToStart}) {
    Recorder rec(*sys, programs);
    engine::stop_and_delete_service(rec);
    const std::vector<std::string> expected = {
        "run " + sc + " [stop] [KorvalenConnectService]",
        "state KorvalenConnectService: gone",
        "run " + sc + " [delete] [KorvalenConnectService]",
    };
    EXPECT_EQ(rec.events, expected) << static_cast<int>(programs);
  }
  // A service that does not stop: the deletion follows the whole 2 seconds.
  Recorder rec(*sys, Recorder::Programs::RecordOnly);
  rec.states = {os::System::ServiceState::NotStopped};
  engine::stop_and_delete_service(rec);
  // 202 = stop, then 100 looks each followed by a 20 ms pause (100 × 20 ms = 2 s), then delete;
  // the pause after the last look comes before the deletion.
  ASSERT_EQ(rec.events.size(), 202u);
  EXPECT_EQ(rec.events.front(), "run " + sc + " [stop] [KorvalenConnectService]");
  EXPECT_EQ(rec.events[rec.events.size() - 2], "sleep 20 ms");
  EXPECT_EQ(rec.events.back(), "run " + sc + " [delete] [KorvalenConnectService]");
}

// The wait after a stop request: a look at the service's state every 20 ms until it is
// stopped or gone, 2 seconds at most; a state that cannot be read is waited out.
TEST_F(ServiceSteps, WaitForServiceStop) {
  using State = os::System::ServiceState;
  const os::Result<State> unreadable = os::fail("Access is denied. (os error 5)", 5);
  struct Case {
    const char* name;
    std::vector<os::Result<State>> states;
    std::vector<int> pauses;  // ms, in order
    std::size_t queries;
  };
  // A service that never stops gets 100 looks and 100 pauses of 20 ms.
  const std::vector<int> full(100, 20);
  // An unreadable state ends the looking with one pause of what remains of the 2 s: 2000 at once,
  // 1960 after two 20 ms pauses, or 1980 after one. No further query follows, so "readable again"
  // stops at 2 queries.
  const Case cases[] = {
      {"gone", {State::Gone}, {}, 1},
      {"stopped", {State::Stopped}, {}, 1},
      {"stops after three looks", {State::NotStopped, State::NotStopped, State::NotStopped, State::Stopped},
       {20, 20, 20}, 4},
      {"deleted while running", {State::NotStopped, State::Gone}, {20}, 2},
      {"never stops", {State::NotStopped}, full, 100},
      {"unreadable", {unreadable}, {2000}, 1},
      {"unreadable later", {State::NotStopped, State::NotStopped, unreadable}, {20, 20, 1960}, 3},
      {"readable again", {State::NotStopped, unreadable, State::Stopped}, {20, 1980}, 2},
  };
  for (const auto& c : cases) {
    Recorder rec(*sys, Recorder::Programs::RecordOnly);
    rec.states = c.states;
    engine::wait_for_service_stop(rec);
    std::vector<int> pauses;
    for (const auto& e : rec.events) {
      if (e.starts_with("sleep ")) pauses.push_back(std::stoi(e.substr(6)));
    }
    EXPECT_EQ(pauses, c.pauses) << c.name;
    EXPECT_EQ(rec.queries, c.queries) << c.name;
    // The wait only looks and pauses; it never starts a program.
    EXPECT_TRUE(rec.calls.empty()) << c.name;
  }
}

TEST_F(ServiceSteps, WithoutTheSystemFolderNothingIsSearchedFor) {
  // Without system folders, sc and PowerShell cannot be named, so the stop request, the deletion
  // and the kill start nothing.
  NoSystemFolders rec(*sys, Recorder::Programs::RecordOnly);
  engine::stop_and_delete_service(rec);
  engine::request_service_stop(rec);
  engine::kill_processes_in_dir(rec, "C:\\Program Files\\Korvalen Connect");
  // The wait stays: the service is still looked at.
  EXPECT_EQ(rec.events, std::vector<std::string>{"state KorvalenConnectService: gone"});
}

TEST_F(ServiceSteps, KillRunsPowerShellWithTheScriptSparingTheCaller) {
  const std::string folder = "C:\\Program Files\\Korvalen Connect";
  for (const auto programs : {Recorder::Programs::Run, Recorder::Programs::FailToStart}) {
    Recorder rec(*sys, programs);
    engine::kill_processes_in_dir(rec, folder);
    ASSERT_EQ(rec.calls.size(), 1u);
    const std::vector<std::string> expected = {
        powershell, "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
        engine::kill_processes_script(folder, sys->current_process_id())};
    EXPECT_EQ(rec.calls[0], expected);
    EXPECT_NE(rec.calls[0].back().find("-ne " + std::to_string(sys->current_process_id()) + " "),
              std::string::npos);
    // Only the PowerShell call is logged: the 400 ms pauses happen inside the script.
    EXPECT_EQ(rec.events.size(), 1u);  // the script pauses, not the engine
  }
}

TEST_F(ServiceSteps, InstallServiceWithoutTheServiceProgramStartsNothing) {
  const std::string folder = test::scratch_folder(*sys, "no-service");
  // A folder with no binaries\korvalen-service.exe, written with or without a trailing backslash,
  // and a folder that does not exist all lead to no call and no state query.
  for (const std::string& f : {folder, folder + "\\", std::string("C:\\korvalen-no-such-install")}) {
    Recorder rec(*sys, Recorder::Programs::RecordOnly);
    engine::install_service(rec, f);
    EXPECT_TRUE(rec.events.empty()) << f;
  }
  (void)sys->remove_tree(folder);
}

#ifdef KORVALEN_STANDINS_FROM_TESTS
// The stand-ins' folder, in install-folder layout, from the running test's folder.
std::string standins_folder(os::System& sys) {
  // Starts at the folder of the running test program and applies the configured relative path one
  // '/'-separated part at a time: ".." moves to the parent and any other part is joined on. For
  // example, "../x" from C:\b\tests gives C:\b\x.
  std::string folder = *engine::parent_folder(sys.current_exe().value());
  const std::string rel = KORVALEN_STANDINS_FROM_TESTS;
  for (std::size_t i = 0; i < rel.size();) {
    std::size_t end = rel.find('/', i);
    if (end == std::string::npos) end = rel.size();
    const std::string part = rel.substr(i, end - i);
    folder = part == ".." ? *engine::parent_folder(folder) : engine::join(folder, part);
    // Past the last part i becomes size + 1, which ends the loop.
    i = end + 1;
  }
  return folder;
}
#endif

// A folder that holds binaries\korvalen-service.exe.
std::string folder_with_service_program(os::System& sys) {
#ifdef KORVALEN_STANDINS_FROM_TESTS
  return standins_folder(sys);
#else
  // Without prebuilt programs, an empty file at the expected path is enough, as only its presence
  // is needed for the calls checked here.
  const std::string folder = test::scratch_folder(sys, "with-service");
  EXPECT_TRUE(sys.create_dirs(folder + "\\binaries"));
  auto file = sys.create_file(folder + "\\binaries\\korvalen-service.exe");
  EXPECT_TRUE(file);
  if (file) {
    EXPECT_TRUE((*file)->close());
  }
  return folder;
#endif
}

// The program is started once with --install at its full path; a trailing backslash on the folder
// does not double the separator. The service state is never queried.
TEST_F(ServiceSteps, InstallServiceRunsTheServiceProgramOnce) {
  const std::string folder = folder_with_service_program(*sys);
  for (const std::string& f : {folder, folder + "\\"}) {
    Recorder rec(*sys, Recorder::Programs::RecordOnly);
    engine::install_service(rec, f);
    const std::vector<std::vector<std::string>> expected = {
        {folder + "\\binaries\\korvalen-service.exe", "--install"}};
    EXPECT_EQ(rec.calls, expected) << f;
    EXPECT_EQ(rec.events.size(), 1u);
  }
}

// ---- the real service control manager -------------------------------------------

#ifdef _WIN32

class RealService : public testing::Test {
 protected:
  std::unique_ptr<os::System> sys = test::make_system();

  // Runs sc by bare name; when it cannot start, the exit code ~0u makes every "== 0" check fail
  // instead of passing on an empty output.
  os::ProcessOutput sc(std::string verb) {
    const std::vector<std::string> args = {std::move(verb), "KorvalenConnectService"};
    auto out = sys->run_hidden("sc", args);
    EXPECT_TRUE(out) << out.error().text;
    return out ? *out : os::ProcessOutput{~0u, {}, {}};
  }

  void SetUp() override {
    // A service left by an earlier run is stopped, polled up to 200 × 100 ms for STOPPED, then
    // deleted, so each test starts with none.
    if (sc("query").exit_code == 0) {  // left over from an earlier run
      sc("stop");
      for (int i = 0; i < 200 && sc("query").out.find("STOPPED") == std::string::npos; ++i) Sleep(100);
      sc("delete");
    }
    ASSERT_NE(sc("query").exit_code, 0u) << "service KorvalenConnectService exists before the test";
  }
  void TearDown() override {
    if (sc("query").exit_code == 0) {
      sc("stop");
      sc("delete");
    }
  }

  // The binary path the service control manager holds for the service.
  std::string binary_path() {
    // Connect access is enough to open one service for reading its configuration.
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return "<no manager>";
    std::string path = "<no service>";
    const SC_HANDLE service = OpenServiceW(manager, L"KorvalenConnectService", SERVICE_QUERY_CONFIG);
    if (service != nullptr) {
      DWORD needed = 0;
      // The first call, with no buffer, only reports the needed size; the second fills a buffer of
      // that size.
      QueryServiceConfigW(service, nullptr, 0, &needed);
      std::vector<unsigned char> buffer(needed);
      auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
      if (QueryServiceConfigW(service, config, needed, &needed)) {
        path = os::win32::narrow(config->lpBinaryPathName);
        // The service must run in its own process and start only on demand.
        EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
        EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
      }
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return path;
  }
};

TEST_F(RealService, InstallRegistersThenStopAndDeleteRemovesIt) {
  // Programs really run and pauses really wait here, since the real service needs the time to
  // stop.
  Recorder real(*sys, Recorder::Programs::Run, /*real_sleep=*/true);
  const std::string folder = standins_folder(*sys);
  engine::install_service(real, folder);
  ASSERT_EQ(real.calls.size(), 1u);

  auto query = sc("query");
  ASSERT_EQ(query.exit_code, 0u) << query.out << query.err;
  EXPECT_NE(query.out.find("SERVICE_NAME: KorvalenConnectService"), std::string::npos) << query.out;
  // The manager holds the program's path in double quotes, so a path with blanks is read as one
  // path.
  EXPECT_EQ(binary_path(), "\"" + engine::service_program(folder) + "\"");
  EXPECT_EQ(sys->service_state("KorvalenConnectService"), os::System::ServiceState::Stopped);

  const auto start = sc("start");
  EXPECT_EQ(start.exit_code, 0u) << start.out << start.err;
  query = sc("query");
  EXPECT_NE(query.out.find("RUNNING"), std::string::npos) << query.out;
  EXPECT_EQ(sys->service_state("KorvalenConnectService"), os::System::ServiceState::NotStopped);

  engine::stop_and_delete_service(real);
  // The stop request, then looks at the service 20 ms apart while it runs (none when
  // it has stopped by the first look), then at once the deletion.
  const std::string sc_exe = sys->system_dir().value() + "\\sc.exe";
  const auto& events = real.events;
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], "run " + engine::service_program(folder) + " [--install]");
  EXPECT_EQ(events[1], "run " + sc_exe + " [stop] [KorvalenConnectService]");
  // Between the stop request and the final "stopped" look come pairs of "not stopped" and a 20 ms
  // pause; an even count and the second-to-last event confirm the pairing.
  for (std::size_t i = 2; i + 2 < events.size(); i += 2) {
    EXPECT_EQ(events[i], "state KorvalenConnectService: not stopped") << i;
    EXPECT_EQ(events[i + 1], "sleep 20 ms") << i;
  }
  EXPECT_EQ(events.size() % 2, 0u);
  EXPECT_EQ(events[events.size() - 2], "state KorvalenConnectService: stopped");
  // The deletion follows the stopped look at once, with no further pause.
  EXPECT_EQ(events.back(), "run " + sc_exe + " [delete] [KorvalenConnectService]");
  EXPECT_EQ(sys->service_state("KorvalenConnectService"), os::System::ServiceState::Gone);
  query = sc("query");
  EXPECT_NE(query.exit_code, 0u) << query.out;
  EXPECT_EQ(query.out.find("KorvalenConnectService"), std::string::npos) << query.out;
}

// A service program whose path holds blanks and non-ASCII letters: the engine starts
// it by that path, and the service it registers starts from it.
TEST_F(RealService, ServiceProgramUnderAFolderWithBlanks) {
  // The process id in the folder name keeps parallel runs apart.
  const std::string base = "C:\\korvalen-tests\\service " + std::to_string(GetCurrentProcessId());
  const std::string folder = base + "\\Korvalen Connect ü";
  const std::string program = engine::service_program(folder);
  for (const auto& dir : {std::string("C:\\korvalen-tests"), base, folder, folder + "\\binaries"}) {
    // Results are ignored, so folders that already exist do not stop the test.
    CreateDirectoryW(os::win32::wide(dir).c_str(), nullptr);
  }
  const std::string source = engine::service_program(standins_folder(*sys));
  // FALSE lets the copy overwrite a program left at that path.
  ASSERT_TRUE(CopyFileW(os::win32::wide(source).c_str(), os::win32::wide(program).c_str(), FALSE))
      << os::win32::last_error().text;

  Recorder real(*sys, Recorder::Programs::Run, /*real_sleep=*/true);
  engine::install_service(real, folder);
  EXPECT_EQ(binary_path(), "\"" + program + "\"");
  const auto start = sc("start");
  EXPECT_EQ(start.exit_code, 0u) << start.out << start.err;
  EXPECT_NE(sc("query").out.find("RUNNING"), std::string::npos);
  engine::stop_and_delete_service(real);
  EXPECT_NE(sc("query").exit_code, 0u);

  // The stopped service's program may take a moment to let go of its file.
  for (int i = 0; i < 50 && !DeleteFileW(os::win32::wide(program).c_str()); ++i) Sleep(100);
  // Removed deepest first, because RemoveDirectoryW only removes empty folders.
  for (const auto& dir : {folder + "\\binaries", folder, base}) RemoveDirectoryW(os::win32::wide(dir).c_str());
}

// The ids of the running processes started from that program (full path, any case).
std::vector<DWORD> processes_of(const std::string& program) {
  // Processes that cannot be opened for limited query are skipped rather than failing the search.
  std::vector<DWORD> ids;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t path[MAX_PATH * 4];
    // In characters, not bytes; on return it holds the length of the path written.
    DWORD size = MAX_PATH * 4;
    if (QueryFullProcessImageNameW(process, 0, path, &size) &&
        CompareStringOrdinal(path, static_cast<int>(size), os::win32::wide(program).c_str(), -1, TRUE) == CSTR_EQUAL) {
      ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return ids;
}

// The stand-in client started detached keeps running until it is stopped.
TEST(StandinClient, RunsUntilStopped) {
  auto sys = test::make_system();
  const std::string client = engine::join(standins_folder(*sys), "korvalen-connect.exe");
  ASSERT_TRUE(processes_of(client).empty()) << "a stand-in client is already running";
  ASSERT_TRUE(sys->start_detached(client, {}));
  std::vector<DWORD> ids;
  // Polls up to 100 times 100 ms apart, since a detached start can return before the process
  // appears.
  for (int i = 0; i < 100 && ids.empty(); ++i, Sleep(100)) ids = processes_of(client);
  ASSERT_EQ(ids.size(), 1u);
  const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, ids[0]);
  ASSERT_NE(process, nullptr);
  // A zero timeout only checks the process without waiting: a timeout means it has not exited on
  // its own.
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // still running
  EXPECT_TRUE(TerminateProcess(process, 1));
  EXPECT_EQ(WaitForSingleObject(process, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(process);
}

#else

// Keeps the test name listed off Windows, as skipped rather than absent.
TEST(RealService, NeedsTheWindowsServiceControlManager) { GTEST_SKIP() << "Windows only"; }

#endif

}  // namespace

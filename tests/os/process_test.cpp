/*
 * Checks how os quotes single arguments and builds whole command lines, then starts real helper
 * programs through an os::System and reads back what they saw. argv_echo answers in sections, each
 * a "name count" line followed by that many hex-encoded arguments. echo_sections splits that
 * output with lines and decodes each entry with unhex, so any byte survives the trip. child_probe
 * answers in "name value" lines that field picks out. The Processes fixture resolves both helper
 * paths from its own system, and run turns a start error into a test failure; Detached also
 * exports a per-process root folder before each test and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os/command_line.hpp"
#include "support/test_system.hpp"
#include "support/working_folder.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// ---- command-line text ------------------------------------------------------

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  // Each case pairs an argument with the exact text quote_argument must give. In these cases
  // quotes are added only for an empty argument or one holding a blank, tab, line break or quote,
  // and a run of backslashes is doubled only where a quote follows it, including the closing one.
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"plain", "plain"},
      {"C:\\Program\\x.exe", "C:\\Program\\x.exe"},  // backslashes alone stay as they are
      {"a\\\\b\\", "a\\\\b\\"},                       // also trailing ones, when not quoted
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},   // the closing quote stays a quote
      {"a\\\"b", "\"a\\\\\\\"b\""},                           // backslash before a quote: doubled + escape
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"x \\\\", "\"x \\\\\\\\\""},
      {"a\\b c", "\"a\\b c\""},                               // inner backslashes are literal
      {"-Command", "-Command"},
      {"ü €", "\"ü €\""},
  };
  // The argument is printed in brackets on failure, so empty strings and leading or trailing
  // blanks stay visible.
  for (const auto& c : cases) EXPECT_EQ(os::quote_argument(c.arg), c.quoted) << "[" << c.arg << "]";
}

TEST(CommandLine, ProgramThenArgumentsSeparatedByOneBlank) {
  const std::vector<std::string> args = {"stop", "KorvalenConnectService"};
  // Arguments that need no quotes are joined as given, with one blank between each.
  EXPECT_EQ(os::build_command_line("sc", args), "sc stop KorvalenConnectService");
  const std::vector<std::string> install = {"--install"};
  // A program path with blanks is quoted as a whole, while each argument after it follows the
  // argument rules.
  EXPECT_EQ(os::build_command_line("C:\\Program Files\\Korvalen Connect\\binaries\\korvalen-service.exe", install),
            "\"C:\\Program Files\\Korvalen Connect\\binaries\\korvalen-service.exe\" --install");
  // The program's reading knows no escapes: a trailing backslash is not doubled.
  EXPECT_EQ(os::build_command_line("C:\\a b\\", {}), "\"C:\\a b\\\"");
  // An empty argument still takes its place as a pair of quotes, so the child sees two arguments
  // and not one.
  const std::vector<std::string> empty = {"", "x"};
  EXPECT_EQ(os::build_command_line("p", empty), "p \"\" x");
}

// ---- child processes ---------------------------------------------------------

std::string unhex(std::string_view hex) {
  std::string out;
  // Reads two hex digits at a time, so "4142" gives "AB"; the i + 1 bound drops a lone trailing
  // digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  // Splits on line feeds and drops one carriage return per line, so Windows and POSIX output
  // compare alike. A final line feed adds no empty entry because the loop stops once start reaches
  // the end, but an inner blank line is kept as an empty string. Empty text gives an empty list.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// The sections of argv_echo's output, by name, each the list of decoded arguments.
std::map<std::string, std::vector<std::string>> echo_sections(std::string_view out) {
  std::map<std::string, std::vector<std::string>> sections;
  const auto all = lines(out);
  // Each pass reads one header, for example "shell 2", takes the next two lines as that section's
  // arguments, then jumps past the header and those lines to the next header.
  for (std::size_t i = 0; i < all.size();) {
    const auto blank = all[i].find(' ');
    // A header without a blank means the walk is out of step, so it stops rather than misreading
    // everything after it.
    if (blank == std::string::npos) {
      ADD_FAILURE() << "bad line: " << all[i];
      break;
    }
    const std::string name = all[i].substr(0, blank);
    const std::size_t count = std::stoul(all[i].substr(blank + 1));
    // A repeated name appends to the same list, since operator[] returns the existing entry.
    auto& args = sections[name];
    // The i + 1 + k bound keeps a cut-off section from reading past the output; such a section
    // ends short, and the callers' size checks report it.
    for (std::size_t k = 0; k < count && i + 1 + k < all.size(); ++k) args.push_back(unhex(all[i + 1 + k]));
    i += 1 + count;
  }
  return sections;
}

std::string field(const std::vector<std::string>& report, std::string_view name) {
  // Returns the rest of the first line that starts with the name and one blank, so "stdin-bytes 0"
  // gives "0" for "stdin-bytes". A missing field records a failure and yields an empty string, so
  // the test goes on.
  for (const auto& line : report)
    if (line.starts_with(std::string(name) + " ")) return line.substr(name.size() + 1);
  ADD_FAILURE() << "no field " << name;
  return {};
}

// Runs fn with this process's standard input replaced by a pipe that holds text and
// then ends, so that a child that inherited it would read the text.
void with_stdin_holding(std::string_view text, const std::function<void()>& fn) {
#ifdef _WIN32
  // The read end must be inheritable, or a child handed the standard handles could not use it.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  DWORD written = 0;
  // The text is written and the write end closed before any child runs, so a reader gets the text
  // and then end of file. Nothing reads yet, so the pipe must hold all of it.
  WriteFile(write_end, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(write_end);
  const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  // Only the process's standard input slot changes. It is restored after fn returns, and read_end
  // is closed only after that.
  SetStdHandle(STD_INPUT_HANDLE, read_end);
  fn();
  SetStdHandle(STD_INPUT_HANDLE, saved);
  CloseHandle(read_end);
#else
  int fds[2];
  // On failure the ASSERT returns from this helper before fn runs.
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fds[1]);
  // The original descriptor 0 is kept with dup, so dup2 can put it back after fn.
  const int saved = dup(0);
  dup2(fds[0], 0);
  // fds[0] can be closed once it is duplicated onto 0, because descriptor 0 keeps the pipe open.
  close(fds[0]);
  fn();
  dup2(saved, 0);
  close(saved);
#endif
}

// Members are initialised in declaration order, so sys exists before echo and probe are resolved
// through it.
class Processes : public testing::Test {
 protected:
  std::unique_ptr<os::System> sys = test::make_system();
  std::string echo = test::program_path(*sys, "argv_echo");
  std::string probe = test::program_path(*sys, "child_probe");

  // On error the failure is recorded with the error text and a default ProcessOutput is returned,
  // so callers compare against empty output instead of dereferencing an error.
  os::ProcessOutput run(const std::string& program, std::vector<std::string> args) {
    auto result = sys->run_hidden(program, args);
    EXPECT_TRUE(result) << program << ": " << (result ? "" : result.error().text);
    return result ? *result : os::ProcessOutput{};
  }
};

TEST_F(Processes, EveryArgumentReadsBackExactly) {
  // Covers blanks, empty strings, quotes, backslash runs before quotes and at the end, a line
  // break, non-ASCII text and shell-like characters. The second empty string checks that a
  // trailing empty argument is not lost.
  const std::vector<std::string> args = {
      "plain",
      "",
      "two words",
      "tab\there",
      " leading and trailing ",
      "\"",
      "\"\"",
      "say \"hi\"",
      "C:\\Program Files\\Korvalen Connect\\",
      "trailing\\",
      "trailing\\\\",
      "a\\\"b",
      "a\\\\\"b",
      "\\\\server\\share",
      "\\\"",
      "line\nbreak",
      "Привет, мир — ü € 𝄞",
      "'single' ‘typographic’",
      "%PATH% $HOME ^&|<>",
      "",
  };
  const auto out = run(echo, args);
  EXPECT_EQ(out.exit_code, 0u);
  const auto sections = echo_sections(out.out);
  // Every platform must report a "shell" section; on Windows a "crt" section is checked as well,
  // and both must match the arguments exactly.
  std::vector<std::string> names = {"shell"};
#ifdef _WIN32
  names.push_back("crt");
#endif
  for (const auto& name : names) {
    ASSERT_TRUE(sections.contains(name)) << name << "\n" << out.out;
    const auto& got = sections.at(name);
    // Entry 0 is the program itself, hence the one extra element and the offset of one in the loop
    // below.
    ASSERT_EQ(got.size(), args.size() + 1) << name;
    EXPECT_NE(got[0].find("argv_echo"), std::string::npos) << name << ": " << got[0];
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(got[i + 1], args[i]) << name << " argument " << i;
  }
}

TEST_F(Processes, NoArgumentsAtAll) {
  // With no arguments the shell section holds only the program name.
  const auto sections = echo_sections(run(echo, {}).out);
  ASSERT_TRUE(sections.contains("shell"));
  EXPECT_EQ(sections.at("shell").size(), 1u);
}

TEST_F(Processes, DrainsBothStreamsOfAChildThatFillsThem) {
  // One MiB on each stream is far more than a pipe buffer holds, so the child can finish only if
  // both streams are read while it runs.
  const std::size_t size = 1 << 20;
  const auto out = run(probe, {"flood", std::to_string(size)});
  EXPECT_EQ(out.exit_code, 3u);
  ASSERT_EQ(out.out.size(), size);
  ASSERT_EQ(out.err.size(), size);
  for (std::size_t i = 0; i < size; ++i) {
    // The expected byte follows from the index: stdout bytes 0 to 6 are 'a', 7 to 13 are 'b', and
    // so on, wrapping after 'z'. stderr is shifted by 13 letters, so its byte 0 is 'n', which
    // catches swapped streams. ASSERT stops at the first mismatch instead of reporting a million.
    ASSERT_EQ(out.out[i], static_cast<char>('a' + (i / 7) % 26)) << "stdout byte " << i;
    ASSERT_EQ(out.err[i], static_cast<char>('a' + (i / 7 + 13) % 26)) << "stderr byte " << i;
  }
}

TEST_F(Processes, ExitCodeComesBack) {
  // 255 is the largest value a POSIX exit status carries, so it checks the top of the range that
  // works on both platforms.
  for (const int code : {0, 1, 42, 255}) {
    EXPECT_EQ(run(probe, {"exit", std::to_string(code)}).exit_code, static_cast<std::uint32_t>(code));
  }
}

TEST_F(Processes, NullInputInheritedFolderAndEnvironment) {
  test::EnvGuard guard("KORVALEN_PROBE");
  test::set_env("KORVALEN_PROBE", "probe value 42");
  os::ProcessOutput out;
  // The child starts while this process's standard input holds text. stdin-null 1 and stdin-bytes
  // 0 show it got a null input instead of inheriting that pipe.
  with_stdin_holding("not for the child", [&] { out = run(probe, {"report"}); });
  EXPECT_EQ(out.exit_code, 0u);
  const auto report = lines(out.out);
  EXPECT_EQ(field(report, "stdin-null"), "1") << out.out;
  EXPECT_EQ(field(report, "stdin-bytes"), "0");
  // u8string yields char8_t, so its bytes are copied into a std::string to compare with the
  // decoded cwd.
  const auto cwd = std::filesystem::current_path().u8string();
  EXPECT_EQ(unhex(field(report, "cwd")), std::string(cwd.begin(), cwd.end()));
  EXPECT_EQ(unhex(field(report, "env")), "probe value 42");
  EXPECT_EQ(out.err, "");
}

TEST_F(Processes, MissingProgramIsAnError) {
  const std::vector<std::string> none;
  // An absolute path in a missing folder, a bare name that must be searched for, and a missing
  // file beside the probe. Each must fail in run_hidden with nonzero code and text, and in
  // start_detached.
  const std::vector<std::string> programs = {"C:\\korvalen-no-such-folder\\program.exe",
                                             "korvalen-no-such-program", probe + "-missing"};
  for (const auto& program : programs) {
    const auto hidden = sys->run_hidden(program, none);
    ASSERT_FALSE(hidden) << program;
    EXPECT_FALSE(hidden.error().text.empty());
    EXPECT_NE(hidden.error().code, 0u) << hidden.error().text;
    EXPECT_FALSE(sys->start_detached(program, none)) << program;
  }
}

#ifdef _WIN32
TEST_F(Processes, RestrictedLibrarySearchLooksOnlyInTheSystemDirectory) {
  // korvalen_probe.dll lies beside the programs; a copy of it under another name lies
  // in the working folder.
  const std::string folder = test::scratch_folder(*sys, "dll-search");
  const std::string beside = test::program_path(*sys, "korvalen_probe");
  // The last four characters of the program path are replaced with ".dll" to find the library
  // beside it.
  ASSERT_TRUE(sys->copy_file(beside.substr(0, beside.size() - 4) + ".dll", folder + "\\korvalen_cwd_probe.dll"));
  {
    test::WorkingFolderGuard in_folder(*sys, folder);
    ASSERT_TRUE(in_folder.changed());
    // Without the restriction both names load, the copy from the working folder. With it neither
    // loads, while a library from the system directory still does.
    const struct {
      const char* dll;
      bool restricted;
      const char* answer;
    } cases[] = {
        {"korvalen_probe.dll", false, "loaded 1"},      {"korvalen_probe.dll", true, "loaded 0"},
        {"korvalen_cwd_probe.dll", false, "loaded 1"},  {"korvalen_cwd_probe.dll", true, "loaded 0"},
        {"version.dll", true, "loaded 1"},  // the system's own libraries still load
    };
    for (const auto& c : cases) {
      std::vector<std::string> args = {"load", c.dll};
      // The probe applies the restricted search only when this third argument is present.
      if (c.restricted) args.push_back("restricted");
      EXPECT_EQ(run(probe, args).out, std::string(c.answer) + "\n") << c.dll << (c.restricted ? " restricted" : "");
    }
  }
  (void)sys->remove_tree(folder);
}

// Only the three standard handles reach a hidden child, whatever else is inheritable.
TEST_F(Processes, OtherInheritableHandlesStayBehind) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  // The raw handle value goes to the child as decimal text. "handle-open 0" means that value names
  // nothing open in the child.
  const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
  const auto out = run(probe, {"handle", value});
  EXPECT_EQ(field(lines(out.out), "handle-open"), "0") << out.out;
  CloseHandle(event);
}

// CREATE_NO_WINDOW: a console program gets a console of its own, without a window.
TEST_F(Processes, ConsoleChildGetsNoWindow) {
  const auto report = lines(run(probe, {"console"}).out);
  EXPECT_EQ(field(report, "console"), "1");
  EXPECT_EQ(field(report, "console-window"), "0");
}

TEST_F(Processes, BareProgramNameIsSearchedForLikeWindows) {
  // The bare name has no folder or extension, so it has to be found by search; exit code 7 from
  // cmd shows the right program ran with its arguments.
  EXPECT_EQ(run("cmd", {"/c", "exit 7"}).exit_code, 7u);
}
#endif

// A detached child gets this process's standard handles: the grandchild that a
// run_hidden child starts writes into the pipe that run_hidden reads.
class Detached : public Processes {
 protected:
  // The host child needs a stand-in machine of its own; Windows ignores the variable.
  test::EnvGuard root_guard{"KORVALEN_HOST_ROOT"};
  // The process id in the folder name keeps test processes that run at the same time from sharing
  // a root.
  std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("korvalen-child-machine-" + std::to_string(sys->current_process_id()));
  // SetUp runs after the members are initialised, so root is already built when it is exported.
  void SetUp() override { test::set_env("KORVALEN_HOST_ROOT", root.string()); }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(root, ec);
  }
};

TEST_F(Detached, StartsWithTheStandardHandlesHandedOn) {
  // In spawn mode the probe starts a detached grandchild that prints the quoted text. Because the
  // grandchild gets the standard handles, its line lands in the output that run_hidden collects,
  // next to "started".
  const auto out = run(probe, {"spawn", probe, "say", "grandchild with blanks \"quoted\""});
  EXPECT_EQ(out.exit_code, 0u) << out.out;
  const auto got = lines(out.out);
  EXPECT_NE(std::find(got.begin(), got.end(), "started"), got.end()) << out.out;
  EXPECT_NE(std::find(got.begin(), got.end(), "grandchild with blanks \"quoted\""), got.end()) << out.out;
}

TEST_F(Detached, StartsInTheWorkingFolderItIsGiven) {
  test::share_machine_with_children(*sys);  // the folder below is on this machine
  const std::string folder = test::scratch_folder(*sys, "working folder");
  const auto out = run(probe, {"spawn-in", folder, probe, "report"});
  EXPECT_EQ(out.exit_code, 0u) << out.out;
  const auto report = lines(out.out);
  ASSERT_NE(std::find(report.begin(), report.end(), "started"), report.end()) << out.out;
  const std::string cwd = unhex(field(report, "cwd"));
  // Only the part after the last backslash is compared, so a different spelling of the leading
  // folders does not matter. With no backslash, npos + 1 wraps to 0 and the whole string is kept.
  const std::string name = folder.substr(folder.rfind('\\') + 1);
  EXPECT_TRUE(cwd.ends_with(name)) << cwd << " is not " << folder;

  const std::vector<std::string> none;
  // A working folder that does not exist makes the start fail.
  EXPECT_FALSE(sys->start_detached_in(probe, none, folder + "\\missing"));
  (void)sys->remove_tree(folder);
}

}  // namespace

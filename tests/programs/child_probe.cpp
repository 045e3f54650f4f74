// A child for the process tests. Modes:
//   exit <code>            ends with that exit code
//   flood <bytes>          writes <bytes> to standard output and to standard error,
//                          interleaved in small blocks, then ends with 3
//   report                 prints what it was given: "stdin-null 0|1", "stdin-bytes N",
//                          "cwd <hex>", "env <hex>|-" (of KORVALEN_PROBE)
//   say <text>             prints the text and a line feed
//   console                (Windows) prints "console 0|1" and "console-window 0|1":
//                          whether it has a console, and whether that has a window
//   handle <number>        (Windows) prints "handle-open 0|1": whether that handle value
//                          is open in this process
//   spawn <program> <args...>
//                          starts the program detached and prints "started" or the error
//   spawn-in <folder> <program> <args...>
//                          the same, with that folder as the program's working folder
//   hold-lock <name>       takes the machine-wide lock of that name, prints "held" (or
//                          "failed <error>") and ends without releasing it
//   hold <file> <signal>   opens (or makes) the file with no sharing at all, makes
//                          "<signal>.held", and waits until <signal> exists; then
//                          closes the file, removes "<signal>.held" and ends
//   copy-over <from> <to> <signal>
//                          copies <from> over <to> again and again, makes "<signal>.copying"
//                          after the first try and, once <signal> exists, writes the
//                          number of copies that went through to "<signal>.copies",
//                          removes "<signal>.copying" and ends
//   load <dll> [restricted]
//                          (Windows) prints "loaded 0|1": whether LoadLibraryW finds the
//                          library by that name, after restricting the search if asked
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "os/startup.hpp"
#include "os/system.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string hex(std::string_view text) {
  std::string out;
  char buf[3];
  for (const unsigned char c : text) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

void write_all(bool to_err, std::string_view text) {
#ifdef _WIN32
  const HANDLE h = GetStdHandle(to_err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  while (!text.empty()) {
    DWORD n = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) || n == 0) std::exit(90);
    text.remove_prefix(n);
  }
#else
  while (!text.empty()) {
    const ssize_t n = ::write(to_err ? 2 : 1, text.data(), text.size());
    if (n <= 0) std::exit(90);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
#endif
}

bool stdin_is_null_device() {
#ifdef _WIN32
  // NUL is a character device that is not a console.
  const HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
         !GetConsoleMode(h, &mode);
#else
  struct stat in {}, null {};
  return fstat(0, &in) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
#endif
}

long read_stdin_to_end() {
  long total = 0;
  char buf[4096];
#ifdef _WIN32
  const HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) total += n;
#else
  ssize_t n = 0;
  while ((n = ::read(0, buf, sizeof buf)) > 0) total += n;
#endif
  return total;
}

// The flood's bytes: position-dependent so that lost or reordered blocks show.
char flood_byte(std::size_t i, bool err) { return static_cast<char>('a' + (i / 7 + (err ? 13 : 0)) % 26); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "flood" && argc == 3) {
    const std::size_t total = std::strtoull(argv[2], nullptr, 10);
    const std::size_t block = 4096;
    std::string chunk;
    for (std::size_t at = 0; at < total; at += block) {
      const std::size_t n = std::min(block, total - at);
      for (const bool err : {false, true}) {
        chunk.resize(n);
        for (std::size_t i = 0; i < n; ++i) chunk[i] = flood_byte(at + i, err);
        write_all(err, chunk);
      }
    }
    return 3;
  }
  if (mode == "report") {
    std::string text = "stdin-null " + std::string(stdin_is_null_device() ? "1" : "0") + "\n";
    text += "stdin-bytes " + std::to_string(read_stdin_to_end()) + "\n";
    const auto cwd = std::filesystem::current_path().u8string();
    text += "cwd " + hex(std::string(cwd.begin(), cwd.end())) + "\n";
    const char* env = std::getenv("KORVALEN_PROBE");
    text += "env " + (env != nullptr ? hex(env) : std::string("-")) + "\n";
    write_all(false, text);
    return 0;
  }
  if (mode == "say" && argc == 3) {
    write_all(false, std::string(argv[2]) + "\n");
    return 0;
  }
#ifdef _WIN32
  if (mode == "console") {
    std::string text = "console " + std::to_string(GetConsoleCP() != 0) + "\n";
    text += "console-window " + std::to_string(GetConsoleWindow() != nullptr) + "\n";
    write_all(false, text);
    return 0;
  }
  if (mode == "handle" && argc == 3) {
    DWORD flags = 0;
    const auto h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10)));
    write_all(false, std::string("handle-open ") + (GetHandleInformation(h, &flags) ? "1" : "0") + "\n");
    return 0;
  }
  if (mode == "load" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "restricted"))) {
    if (argc == 4) os::restrict_dll_search();
    const std::wstring name(argv[2], argv[2] + std::strlen(argv[2]));
    write_all(false, std::string("loaded ") + (LoadLibraryW(name.c_str()) != nullptr ? "1" : "0") + "\n");
    return 0;
  }
#endif
  if (mode == "spawn" && argc >= 3) {
    const std::vector<std::string> args(argv + 3, argv + argc);
    const auto started = os::make_system()->start_detached(argv[2], args);
    write_all(false, started ? std::string("started\n") : "failed " + started.error().text + "\n");
    return started ? 0 : 1;
  }
  if (mode == "hold-lock" && argc == 3) {
    auto lock = os::make_system()->acquire_machine_lock(argv[2]);
    write_all(false, lock ? std::string("held\n") : "failed " + lock.error().text + "\n");
    if (lock) (void)lock->release();  // never released: left to the end of the process
    return lock ? 0 : 1;
  }
  if (mode == "hold" && argc == 4) {
    auto sys = os::make_system();
    const std::string signal = argv[3];
#ifdef _WIN32
    const std::wstring file(argv[2], argv[2] + std::strlen(argv[2]));
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 2;
#else
    auto held = sys->create_file(argv[2]);
    if (!held) return 2;
#endif
    auto marker = sys->create_file(signal + ".held");
    if (!marker || !(*marker)->close()) return 3;
    while (!sys->stat(signal)) sys->sleep(std::chrono::milliseconds(20));  // until the test lets go
#ifdef _WIN32
    CloseHandle(h);
#endif
    (void)sys->remove_file(signal + ".held");
    return 0;
  }
  if (mode == "copy-over" && argc == 5) {
    auto sys = os::make_system();
    const std::string signal = argv[4];
    long copies = 0;
    bool announced = false;
    while (!sys->stat(signal)) {
      if (sys->copy_file(argv[2], argv[3])) ++copies;
      if (!announced) {
        auto marker = sys->create_file(signal + ".copying");
        if (!marker || !(*marker)->close()) return 3;
        announced = true;
      }
    }
    const std::string count = std::to_string(copies);
    auto out = sys->create_file(signal + ".copies");
    if (!out || !(*out)->write(std::as_bytes(std::span(count.data(), count.size()))) || !(*out)->close()) return 3;
    (void)sys->remove_file(signal + ".copying");
    return 0;
  }
  if (mode == "spawn-in" && argc >= 4) {
    const std::vector<std::string> args(argv + 4, argv + argc);
    const auto started = os::make_system()->start_detached_in(argv[3], args, argv[2]);
    write_all(false, started ? std::string("started\n") : "failed " + started.error().text + "\n");
    return started ? 0 : 1;
  }
  return 64;
}

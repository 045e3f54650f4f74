// Prints the arguments it was given, one per line as hex of their UTF-8 bytes, so that
// blanks, quotes, backslashes and empty arguments read back unambiguously.
//   shell <count>      then the arguments as the platform splits the command line
//   crt <count>        (Windows) then the arguments as the C runtime splits it
#include <cstdio>
#include <string>
#include <vector>

#include "os/system.hpp"

#ifdef _WIN32
#include <windows.h>

#include "os/win32/util.hpp"

// The C runtime's own wide split of the command line (msvcrt).
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob, int* startinfo);
#endif

namespace {

void print_section(const char* name, const std::vector<std::string>& args) {
  std::printf("%s %zu\n", name, args.size());
  for (const auto& arg : args) {
    for (const unsigned char c : arg) std::printf("%02x", c);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  (void)argc, (void)argv;
  print_section("shell", os::make_system()->arguments());
  int wargc = 0;
  wchar_t** wargv = nullptr;
  wchar_t** wenv = nullptr;
  int startinfo = 0;
  std::vector<std::string> crt;
  if (__wgetmainargs(&wargc, &wargv, &wenv, 0, &startinfo) == 0) {
    for (int i = 0; i < wargc; ++i) crt.push_back(os::win32::narrow(wargv[i]));
  }
  print_section("crt", crt);
#else
  print_section("shell", std::vector<std::string>(argv, argv + argc));
#endif
  std::fflush(stdout);
  return 0;
}

// Started with no arguments, as Explorer starts a program: writes "launched" into a file
// of that name next to itself and ends.
#include <cstdio>
#include <string>

#include "os/system.hpp"

int main() {
  auto sys = os::make_system();
  const auto exe = sys->current_exe();
  if (!exe) return 2;
  const std::string marker = exe->substr(0, exe->find_last_of("\\/") + 1) + "launched";
  auto file = sys->create_file(marker);
  if (!file) return 3;
  const std::string text = "launched";
  (void)(*file)->write(std::as_bytes(std::span(text)));
  return (*file)->close() ? 0 : 4;
}

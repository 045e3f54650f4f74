// Planted under the name of a system program: when run, it leaves "<its own path>.ran"
// holding its arguments, one per line, and ends with 0.
#include <span>
#include <string>

#include "os/system.hpp"

int main() {
  auto sys = os::make_system();
  const auto self = sys->current_exe();
  if (!self) return 1;
  std::string text;
  for (const auto& arg : sys->arguments()) text += arg + "\n";
  auto file = sys->create_file(*self + ".ran");
  if (!file) return 1;
  (void)(*file)->write(std::as_bytes(std::span(text.data(), text.size())));
  (void)(*file)->close();
  return 0;
}

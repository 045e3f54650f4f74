#include <atomic>
#include <string>

#include "engine/locations.hpp"
#include "support/test_system.hpp"

namespace test {

std::string scratch_folder(os::System& sys, std::string_view name) {
  static std::atomic<int> counter{0};
  const std::string folder = "C:\\korvalen-tests\\" + std::string(name) + "-" +
                             std::to_string(sys.current_process_id()) + "-" + std::to_string(counter++);
  (void)sys.remove_tree(folder);
  (void)sys.create_dirs(folder);
  return folder;
}

EnvGuard::EnvGuard(std::string name) : name_(std::move(name)), saved_(get_env(name_)) {}

EnvGuard::~EnvGuard() { set_env(name_, saved_ ? std::optional<std::string_view>(*saved_) : std::nullopt); }

}  // namespace test

namespace test {
std::string from_host_path(std::string_view host_path) {
  std::string out = "Z:";
  for (const char c : host_path) out += c == '/' ? '\\' : c;
  return out;
}
}  // namespace test

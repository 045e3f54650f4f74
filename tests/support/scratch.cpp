#include <atomic>
#include <chrono>
#include <string>

#include "engine/locations.hpp"
#include "support/test_system.hpp"

namespace test {

std::string scratch_folder(os::System& sys, std::string_view name) {
  static std::atomic<int> counter{0};
  // Wine gives each new session the same process ids, and a folder that a link kept
  // from removal stays behind: the start time keeps each run's folders its own.
  static const auto started = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  const std::string folder = "C:\\korvalen-tests\\" + std::string(name) + "-" +
                             std::to_string(sys.current_process_id()) + "-" + std::to_string(started % 100000000) +
                             "-" + std::to_string(counter++);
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

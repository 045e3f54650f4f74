/*
 * Implements the test Machine. Each override does one of four things: it returns a configured
 * replacement value, fails with the injected error when the fails predicate matches the operation
 * and path, records the call as a text line in actions, or forwards to the inner system. Runs,
 * detached starts, sleeps and restart deletions are only recorded and never reach the inner
 * system. delete_tree is recorded on request and still forwarded. runs, sleeps and
 * restart_deletions read the recorded lines back by prefix. service_state replays a scripted list
 * through a query counter.
 */
#include "support/machine.hpp"

#include <algorithm>

namespace test {
namespace {
// Every injected fault uses the same message and the code 5, so tests can match it against
// Machine::kInjected.
std::unexpected<os::Error> injected() { return os::fail(std::string(Machine::kInjected), 5); }

// Arguments are joined with single spaces and no quoting. For example, ("run", "p", {"a", "b c"})
// gives "run p a b c", so an argument that holds spaces cannot be told apart from two arguments.
std::string describe(std::string_view verb, std::string_view program, std::span<const std::string> args) {
  std::string line = std::string(verb) + " " + std::string(program);
  for (const auto& a : args) line += " " + a;
  return line;
}

// Gives the short hive name written into delete_tree actions. A value outside the three cases
// yields "?".
const char* hive_name(os::Hive h) {
  switch (h) {
    case os::Hive::LocalMachine: return "HKLM";
    case os::Hive::CurrentUser: return "HKCU";
    case os::Hive::Users: return "HKU";
  }
  return "?";
}
}  // namespace

// Keeps the recorded order. Detached starts ("start …") are not included.
std::vector<std::string> Machine::runs() const {
  std::vector<std::string> r;
  for (const auto& a : actions)
    if (a.starts_with("run ")) r.push_back(a);
  return r;
}

std::vector<std::string> Machine::sleeps() const {
  std::vector<std::string> r;
  for (const auto& a : actions)
    if (a.starts_with("sleep ")) r.push_back(a);
  return r;
}

os::Result<std::string> Machine::current_exe() {
  // exe_unavailable is checked first, so it wins even when exe is also set.
  if (exe_unavailable) return injected();
  if (exe) return *exe;
  return inner().current_exe();
}

os::Result<std::string> Machine::temp_dir() {
  if (temp) return *temp;
  return inner().temp_dir();
}

os::Result<std::string> Machine::user_folder(os::UserFolder which) {
  // Only the folder kinds present in the map are replaced. Every other kind goes to the inner
  // system.
  if (auto it = user_folders.find(which); it != user_folders.end()) return it->second;
  return inner().user_folder(which);
}

os::Status Machine::create_dirs(std::string_view p) {
  if (failing("create_dirs", p)) return injected();
  return inner().create_dirs(p);
}

os::Status Machine::create_dir(std::string_view p) {
  if (failing("create_dir", p)) return injected();
  return inner().create_dir(p);
}
os::Status Machine::remove_tree(std::string_view p) {
  if (failing("remove_tree", p)) return injected();
  return inner().remove_tree(p);
}
os::Status Machine::remove_file(std::string_view p) {
  if (failing("remove_file", p)) return injected();
  return inner().remove_file(p);
}
os::Status Machine::remove_empty_dir(std::string_view p) {
  if (failing("remove_empty_dir", p)) return injected();
  return inner().remove_empty_dir(p);
}
os::Status Machine::rename_file(std::string_view f, std::string_view t) {
  // The fails predicate sees the destination t, not the source f, here and in the other two-path
  // operations below.
  if (failing("rename_file", t)) return injected();
  return inner().rename_file(f, t);
}
// The inner system never sees this call, and it always succeeds.
os::Status Machine::delete_at_restart(std::string_view p) {
  actions.push_back("delete at restart " + std::string(p));
  return {};
}
std::vector<std::string> Machine::restart_deletions() const {
  constexpr std::string_view kVerb = "delete at restart ";
  std::vector<std::string> r;
  for (const auto& a : actions)
    if (a.starts_with(kVerb)) r.push_back(a.substr(kVerb.size()));
  return r;
}
os::Status Machine::copy_file(std::string_view f, std::string_view t) {
  if (failing("copy_file", t)) return injected();
  return inner().copy_file(f, t);
}
os::Result<std::unique_ptr<os::Held>> Machine::create_private_dir(std::string_view p) {
  if (failing("create_private_dir", p)) return injected();
  return inner().create_private_dir(p);
}
os::Status Machine::copy_held_file(std::string_view f, std::string_view t) {
  if (failing("copy_held_file", t)) return injected();
  return inner().copy_held_file(f, t);
}
os::Result<std::unique_ptr<os::Held>> Machine::create_file_copy(std::string_view f, std::string_view t) {
  if (failing("create_file_copy", t)) return injected();
  return inner().create_file_copy(f, t);
}
os::Result<std::unique_ptr<os::HeldDir>> Machine::hold_dir(std::string_view p) {
  if (failing("hold_dir", p)) return injected();
  return inner().hold_dir(p);
}
os::Result<std::unique_ptr<os::Held>> Machine::replace_with_copy(std::string_view f, std::string_view n,
                                                                 std::string_view t, bool hold) {
  if (failing("replace_with_copy", t)) return injected();
  return inner().replace_with_copy(f, n, t, hold);
}
os::Status Machine::overwrite_own_file(os::HeldDir& d, std::string_view t, std::string_view f) {
  if (failing("overwrite_own_file", t)) return injected();
  return inner().overwrite_own_file(d, t, f);
}
os::Result<std::unique_ptr<os::FileWriter>> Machine::create_file(std::string_view p) {
  if (failing("create_file", p)) return injected();
  return inner().create_file(p);
}
os::Result<os::Key> Machine::create_key(os::Hive h, std::string_view p, std::uint32_t a) {
  if (failing("create_key", p)) return injected();
  return inner().create_key(h, p, a);
}
os::Status Machine::delete_tree(os::Hive h, std::string_view p) {
  // The action is recorded only when record_delete_tree is set, but the deletion is forwarded
  // either way, so the tree is really removed.
  if (record_delete_tree) actions.push_back(std::string("delete_tree ") + hive_name(h) + " " + std::string(p));
  return inner().delete_tree(h, p);
}
os::Result<std::vector<std::string>> Machine::subkeys(os::Hive h, std::string_view p) {
  // Only the exact query for the root of the Users hive is replaced. Any other path or hive
  // reaches the inner system.
  if (h == os::Hive::Users && p.empty() && user_hives) return *user_hives;
  return inner().subkeys(h, p);
}
os::Result<std::unique_ptr<os::ShellLink>> Machine::create_shell_link() {
  // The fault is keyed on an empty path and reports a class-not-registered status instead of
  // kInjected.
  if (failing("create_shell_link", "")) {
    return os::fail("Class not registered (0x80040154)", 0x80040154);
  }
  return inner().create_shell_link();
}
os::Result<os::ProcessOutput> Machine::run_hidden(std::string_view p, std::span<const std::string> a) {
  // Nothing is started. The caller gets an empty ProcessOutput as if the program printed nothing.
  actions.push_back(describe("run", p, a));
  return os::ProcessOutput{};
}
os::Status Machine::start_detached(std::string_view p, std::span<const std::string> a) {
  actions.push_back(describe("start", p, a));
  return {};
}
os::Status Machine::start_detached_in(std::string_view p, std::span<const std::string> a, std::string_view w) {
  actions.push_back(describe("start", p, a) + " in " + std::string(w));
  return {};
}
// Records the length in milliseconds without waiting, so tests with pauses run at full speed.
void Machine::sleep(std::chrono::milliseconds d) { actions.push_back("sleep " + std::to_string(d.count())); }

os::Result<os::System::ServiceState> Machine::service_state(std::string_view name) {
  // The counter advances on every query, including those forwarded because no states are scripted.
  const auto at = static_cast<std::size_t>(service_queries++);
  if (service_states.empty()) return inner().service_state(name);
  // Clamps to the last state. With states {A, B}, queries 0, 1, 2 and 3 return A, B, B and B.
  return service_states[std::min(at, service_states.size() - 1)];
}

}  // namespace test

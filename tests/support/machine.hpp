// A machine for engine tests: the real backend underneath, with child programs,
// detached starts and pauses recorded instead of run, standard output captured, and
// faults injected by operation and path.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/forwarding_system.hpp"
#include "support/test_system.hpp"

namespace test {

class Machine : public ForwardingSystem {
 public:
  explicit Machine(os::System& inner) : ForwardingSystem(inner) {}

  // Every recorded action in order: "run <program> <args…>", "start <program> <args…>",
  // "start <program> <args…> in <working folder>", "sleep <ms>", "delete_tree <hive> <path>",
  // "delete at restart <path>" (recorded, not passed on).
  std::vector<std::string> actions;
  std::string out;  // standard output
  std::string err;  // standard error

  // Return true to make the operation on that path fail with kInjected.
  std::function<bool(std::string_view op, std::string_view path)> fails;
  static constexpr std::string_view kInjected = "Injected failure. (os error 5)";

  std::optional<std::string> exe;  // replaces current_exe()
  bool exe_unavailable = false;
  std::optional<std::string> temp;  // replaces temp_dir()
  std::map<os::UserFolder, std::string> user_folders;
  std::optional<std::vector<std::string>> user_hives;  // replaces subkeys(HKEY_USERS, "")
  bool record_delete_tree = false;
  std::optional<std::vector<std::string>> args;  // replaces arguments()
  // Replaces service_state(): these states one per query, the last one for good.
  std::vector<os::Result<ServiceState>> service_states;
  int service_queries = 0;

  std::vector<std::string> runs() const;   // the "run …" actions
  std::vector<std::string> sleeps() const;  // the "sleep …" actions
  std::vector<std::string> restart_deletions() const;  // the paths of "delete at restart …"

  std::vector<std::string> arguments() override { return args ? *args : inner().arguments(); }
  os::Result<std::string> current_exe() override;
  os::Result<std::string> temp_dir() override;
  os::Result<std::string> user_folder(os::UserFolder which) override;
  os::Status create_dirs(std::string_view p) override;
  os::Status create_dir(std::string_view p) override;
  os::Status remove_tree(std::string_view p) override;
  os::Status remove_file(std::string_view p) override;
  os::Status remove_empty_dir(std::string_view p) override;
  os::Status rename_file(std::string_view f, std::string_view t) override;
  os::Status delete_at_restart(std::string_view p) override;
  os::Status copy_file(std::string_view f, std::string_view t) override;
  os::Result<std::unique_ptr<os::FileWriter>> create_file(std::string_view p) override;
  os::Result<os::Key> create_key(os::Hive h, std::string_view p, std::uint32_t a) override;
  os::Status delete_tree(os::Hive h, std::string_view p) override;
  os::Result<std::vector<std::string>> subkeys(os::Hive h, std::string_view p) override;
  os::Result<std::unique_ptr<os::ShellLink>> create_shell_link() override;
  os::Result<os::ProcessOutput> run_hidden(std::string_view p, std::span<const std::string> a) override;
  os::Status start_detached(std::string_view p, std::span<const std::string> a) override;
  os::Status start_detached_in(std::string_view p, std::span<const std::string> a, std::string_view w) override;
  void sleep(std::chrono::milliseconds d) override;
  void write_stdout(std::string_view t) override { out += t; }
  void write_stderr(std::string_view t) override { err += t; }
  os::Result<ServiceState> service_state(std::string_view name) override;
  os::Result<std::unique_ptr<os::Held>> create_private_dir(std::string_view p) override;
  os::Status copy_held_file(std::string_view f, std::string_view t) override;
  os::Result<std::unique_ptr<os::Held>> create_file_copy(std::string_view f, std::string_view t) override;
  os::Result<std::unique_ptr<os::HeldDir>> hold_dir(std::string_view p) override;
  // Fails as "replace_with_copy" on the path `to`.
  os::Result<std::unique_ptr<os::Held>> replace_with_copy(std::string_view f, std::string_view n, std::string_view t,
                                                          bool hold) override;
  // Fails as "overwrite_own_file" on the path `to`.
  os::Status overwrite_own_file(os::HeldDir& d, std::string_view t, std::string_view f) override;

 private:
  bool failing(std::string_view op, std::string_view path) { return fails && fails(op, path); }
};

}  // namespace test

// The stand-in backend: a simulated Windows machine under one host folder.
//
//   C:\...            <root>/drive_c/...  (any letter X: other than Z: is <root>/drive_x)
//   Z:\...            the host's own /...  (as Wine reports host paths)
//   relative paths    relative to the working folder, backslashes as slashes
// Writes and removals outside the root are refused (a Z: path reads the host, never changes it).
// Path components are matched without regard to ASCII case, as Windows does.
// The registry lives in <root>/registry, one folder per key with a "values" file;
// HKEY_CURRENT_USER is the user's subkey of HKEY_USERS.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "os/system.hpp"

namespace os {

class HostSystem : public System {
 public:
  static constexpr std::string_view kUserName = "korvalen";
  static constexpr std::string_view kUserSid = "S-1-5-21-1000-1000-1000-1001";

  // Lays out a fresh machine under root when it is empty; reuses it otherwise.
  explicit HostSystem(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path to_host(std::string_view windows_path) const;
  std::string to_windows(const std::filesystem::path& host_path) const;
  // The host folder that holds (or would hold) what a Windows path names, and the last
  // component as written; nothing when the path does not end in a plain name.
  // as_written: the folder with its components taken as written (see to_host_as_written).
  std::optional<std::pair<std::filesystem::path, std::string>> to_host_split(std::string_view windows_path,
                                                                             bool as_written = false) const;
  // The host path with every component taken as written, for a first try before
  // to_host; nothing when the path holds "." or "..".
  std::optional<std::filesystem::path> to_host_as_written(std::string_view windows_path) const;

  std::optional<std::string> env(std::string_view name) override;
  std::vector<std::string> arguments() override;
  Result<std::string> temp_dir() override;
  Result<std::string> current_exe() override;
  Result<std::string> roaming_app_data() override;
  Result<std::string> user_folder(UserFolder which) override;
  Result<std::string> system_dir() override;
  Result<std::string> windows_dir() override;
  std::vector<std::string> known_folders() override;
  std::uint32_t current_process_id() override;

  Result<FileKind> stat(std::string_view path) override;
  Result<std::vector<Result<DirEntry>>> list(std::string_view dir) override;
  Status create_dirs(std::string_view path) override;
  Status remove_tree(std::string_view path) override;
  Status remove_file(std::string_view path) override;
  Status remove_empty_dir(std::string_view path) override;
  Status copy_file(std::string_view from, std::string_view to) override;
  Result<std::unique_ptr<FileWriter>> create_file(std::string_view path) override;
  Result<std::string> read_file(std::string_view path) override;
  Status create_dir(std::string_view path) override;
  Result<std::string> full_path(std::string_view path) override;
  Result<std::string> final_path(std::string_view path) override;
  Result<FileIdentity> identity(std::string_view path) override;

  Result<Key> create_key(Hive hive, std::string_view path, std::uint32_t access) override;
  Result<Key> open_key(Hive hive, std::string_view path, std::uint32_t access) override;
  Status delete_tree(Hive hive, std::string_view path) override;
  Result<std::vector<std::string>> subkeys(Hive hive, std::string_view path) override;

  void com_initialize() override;
  void com_uninitialize() override;
  Result<std::unique_ptr<ShellLink>> create_shell_link() override;
  Result<ShellLinkInfo> read_shell_link(std::string_view link_path) override;

  Result<ProcessOutput> run_hidden(std::string_view program, std::span<const std::string> args) override;
  Status start_detached(std::string_view program, std::span<const std::string> args) override;
  Status start_detached_in(std::string_view program, std::span<const std::string> args,
                           std::string_view working_folder) override;
  Result<std::unique_ptr<MachineLock>> acquire_machine_lock(std::string_view name) override;
  void sleep(std::chrono::milliseconds duration) override;

  void write_stdout(std::string_view text) override;
  void write_stderr(std::string_view text) override;

  Result<DirEntry> entry_info(std::string_view path) override;
  Result<std::unique_ptr<FileReader>> open_file(std::string_view path) override;
  Status rename_file(std::string_view from, std::string_view to) override;
  Status delete_at_restart(std::string_view path) override;
  Result<ServiceState> service_state(std::string_view name) override;
  Result<std::unique_ptr<Held>> create_private_dir(std::string_view path) override;
  Status copy_held_file(std::string_view from, std::string_view to) override;
  Result<std::unique_ptr<Held>> create_file_copy(std::string_view from, std::string_view to) override;
  Result<std::unique_ptr<HeldDir>> hold_dir(std::string_view path) override;
  Result<std::unique_ptr<Held>> replace_with_copy(std::string_view from, std::string_view fresh, std::string_view to,
                                                  bool hold) override;
  Status overwrite_own_file(HeldDir& folder, std::string_view to, std::string_view from) override;
  std::uint64_t random_bits() override;

  // The folder of a registry key, matched without regard to case.
  std::filesystem::path key_folder(Hive hive, std::string_view path) const;

 private:
  // True when a host path lies inside the machine root, links on the way resolved.
  // Nothing outside the root is ever written or removed.
  bool inside_root(const std::filesystem::path& host) const;

  std::filesystem::path root_;
  std::filesystem::path real_root_;  // root_ with links resolved
};

// "<strerror> (os error N)" for an errno value.
Error errno_error(int code);

}  // namespace os

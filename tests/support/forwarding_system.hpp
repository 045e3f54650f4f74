// A System that passes every call to another one. Tests derive from it and override
// the calls they want to fail, record or change.
#pragma once

#include "os/system.hpp"

namespace test {

// Each override below hands its arguments unchanged to inner_ and returns its result. A subclass's
// override changes only calls made through the wrapper: when inner_'s own code calls another of
// its methods, that call goes to inner_, not to the subclass.
class ForwardingSystem : public os::System {
 public:
  // Only a reference is kept: inner must outlive the wrapper, and the wrapper never deletes it.
  explicit ForwardingSystem(os::System& inner) : inner_(inner) {}
  // Lets a subclass's override reach the real call once it has recorded or checked it.
  os::System& inner() { return inner_; }

  // Environment, argument and well-known folder queries.
  std::optional<std::string> env(std::string_view n) override { return inner_.env(n); }
  std::vector<std::string> arguments() override { return inner_.arguments(); }
  os::Result<std::string> temp_dir() override { return inner_.temp_dir(); }
  os::Result<std::string> current_exe() override { return inner_.current_exe(); }
  os::Result<std::string> roaming_app_data() override { return inner_.roaming_app_data(); }
  os::Result<std::string> user_folder(os::UserFolder w) override { return inner_.user_folder(w); }
  os::Result<std::string> system_dir() override { return inner_.system_dir(); }
  os::Result<std::string> windows_dir() override { return inner_.windows_dir(); }
  std::vector<std::string> known_folders() override { return inner_.known_folders(); }
  std::uint32_t current_process_id() override { return inner_.current_process_id(); }

  // File and folder calls take the System's path strings as they are; any translation is left to
  // inner_.
  os::Result<os::FileKind> stat(std::string_view p) override { return inner_.stat(p); }
  os::Result<std::vector<os::Result<os::DirEntry>>> list(std::string_view d) override { return inner_.list(d); }
  os::Status create_dirs(std::string_view p) override { return inner_.create_dirs(p); }
  os::Status remove_tree(std::string_view p) override { return inner_.remove_tree(p); }
  os::Status remove_file(std::string_view p) override { return inner_.remove_file(p); }
  os::Status remove_empty_dir(std::string_view p) override { return inner_.remove_empty_dir(p); }
  os::Status copy_file(std::string_view f, std::string_view t) override { return inner_.copy_file(f, t); }
  os::Result<std::unique_ptr<os::FileWriter>> create_file(std::string_view p) override {
    return inner_.create_file(p);
  }
  os::Result<std::string> read_file(std::string_view p) override { return inner_.read_file(p); }
  os::Status create_dir(std::string_view p) override { return inner_.create_dir(p); }
  os::Result<std::string> full_path(std::string_view p) override { return inner_.full_path(p); }
  os::Result<std::string> final_path(std::string_view p) override { return inner_.final_path(p); }
  os::Result<os::FileIdentity> identity(std::string_view p) override { return inner_.identity(p); }

  // Registry calls; the access mask a is passed through, so an override can check which rights a
  // caller asked for.
  os::Result<os::Key> create_key(os::Hive h, std::string_view p, std::uint32_t a) override {
    return inner_.create_key(h, p, a);
  }
  os::Result<os::Key> open_key(os::Hive h, std::string_view p, std::uint32_t a) override {
    return inner_.open_key(h, p, a);
  }
  os::Status delete_tree(os::Hive h, std::string_view p) override { return inner_.delete_tree(h, p); }
  os::Result<std::vector<std::string>> subkeys(os::Hive h, std::string_view p) override {
    return inner_.subkeys(h, p);
  }

  // COM set-up and shell links.
  void com_initialize() override { inner_.com_initialize(); }
  void com_uninitialize() override { inner_.com_uninitialize(); }
  os::Result<std::unique_ptr<os::ShellLink>> create_shell_link() override { return inner_.create_shell_link(); }
  os::Result<os::ShellLinkInfo> read_shell_link(std::string_view p) override { return inner_.read_shell_link(p); }

  // Process starts; the arguments are a span, so an override that keeps them past the call must
  // copy them.
  os::Result<os::ProcessOutput> run_hidden(std::string_view p, std::span<const std::string> a) override {
    return inner_.run_hidden(p, a);
  }
  os::Status start_detached(std::string_view p, std::span<const std::string> a) override {
    return inner_.start_detached(p, a);
  }
  os::Status start_detached_in(std::string_view p, std::span<const std::string> a, std::string_view w) override {
    return inner_.start_detached_in(p, a, w);
  }
  // The lock object returned belongs to the caller, not to the wrapper.
  os::Result<std::unique_ptr<os::MachineLock>> acquire_machine_lock(std::string_view n) override {
    return inner_.acquire_machine_lock(n);
  }
  // Forwarding sleep means a subclass can override it to make waiting loops run without real
  // delays.
  void sleep(std::chrono::milliseconds d) override { inner_.sleep(d); }

  // Output goes to inner_, so a subclass can capture what the code under test prints.
  void write_stdout(std::string_view t) override { inner_.write_stdout(t); }
  void write_stderr(std::string_view t) override { inner_.write_stderr(t); }

  // Calls that read, rename or copy files while they are held open.
  os::Result<os::DirEntry> entry_info(std::string_view p) override { return inner_.entry_info(p); }
  os::Result<std::unique_ptr<os::FileReader>> open_file(std::string_view p) override { return inner_.open_file(p); }
  os::Status rename_file(std::string_view f, std::string_view t) override { return inner_.rename_file(f, t); }
  os::Status delete_at_restart(std::string_view p) override { return inner_.delete_at_restart(p); }
  os::Result<ServiceState> service_state(std::string_view n) override { return inner_.service_state(n); }
  os::Result<std::unique_ptr<os::Held>> create_private_dir(std::string_view p) override {
    return inner_.create_private_dir(p);
  }
  os::Status copy_held_file(std::string_view f, std::string_view t) override { return inner_.copy_held_file(f, t); }
  os::Result<std::unique_ptr<os::Held>> create_file_copy(std::string_view f, std::string_view t) override {
    return inner_.create_file_copy(f, t);
  }
  os::Result<std::unique_ptr<os::HeldDir>> hold_dir(std::string_view p) override { return inner_.hold_dir(p); }
  // The four arguments keep their order: from, n, t, then the hold flag.
  os::Result<std::unique_ptr<os::Held>> replace_with_copy(std::string_view f, std::string_view n, std::string_view t,
                                                          bool hold) override {
    return inner_.replace_with_copy(f, n, t, hold);
  }
  // d is passed by reference, so the held folder stays owned by the caller.
  os::Status overwrite_own_file(os::HeldDir& d, std::string_view t, std::string_view f) override {
    return inner_.overwrite_own_file(d, t, f);
  }
  // Randomness forwarded too, so a subclass can make generated names repeatable.
  std::uint64_t random_bits() override { return inner_.random_bits(); }

 private:
  // Being a reference, this member makes the class non-copy-assignable.
  os::System& inner_;
};

}  // namespace test

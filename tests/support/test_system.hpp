// What every suite needs: a system to test against, scratch folders on it, the
// environment, and a decorator for injecting faults.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/system.hpp"

namespace test {

// The backend of the target under test. On Wine the real machine of the test prefix;
// on the host a fresh stand-in machine in a new folder, removed at exit.
std::unique_ptr<os::System> make_system();

// "Wine <version>" or "host stand-in".
std::string platform_description();

// A folder that no other test uses, created empty: C:\korvalen-tests\<name>-<pid>-<n>.
std::string scratch_folder(os::System& sys, std::string_view name);

// A program of tests/programs, next to the running test executable (".exe" on Windows).
std::string program_path(os::System& sys, std::string_view name);

// A host path ("/work/...") as the system names it ("Z:\work\...").
std::string from_host_path(std::string_view host_path);

// Makes programs started from this process see the same machine as sys.
void share_machine_with_children(os::System& sys);

// Makes link a link to the folder target: a junction or a folder symbolic link on
// Windows, a symbolic link on the host. False when this system cannot make one.
bool make_dir_link(os::System& sys, std::string_view link, std::string_view target);

// Removes a folder link that the system's own calls cannot remove as a link (Wine's
// RemoveDirectoryW follows a host link to a folder that holds something).
bool remove_dir_link(std::string_view link);

// An existing file held open the way a running program holds its files: others may
// read it but neither delete nor rename it until the holder is destroyed. Nothing
// where the system cannot hold a file so (the host stand-in deletes open files).
class HeldFile {
 public:
  virtual ~HeldFile() = default;
};
std::unique_ptr<HeldFile> hold_file(std::string_view path);

// A fresh, empty folder on a file system of 2 MiB, while the object lives. On the host
// a tmpfs mounted in the machine (root only); on Windows the drive R: that the test
// run maps to one (cmake/small-drive). Nothing where neither can be had.
class SmallDrive {
 public:
  virtual ~SmallDrive() = default;
  virtual std::string folder() const = 0;
};
std::unique_ptr<SmallDrive> small_drive(os::System& sys, std::string_view scratch);
// Makes link a symbolic link to the file target. False when this system cannot make one.
bool make_file_link(os::System& sys, std::string_view link, std::string_view target);

// Gives the file target a second name, link (a hard link). False when the system refuses.
bool make_hard_link(os::System& sys, std::string_view link, std::string_view target);

// Removes a link that make_file_link made, as a link.
bool remove_file_link(os::System& sys, std::string_view link);

// Renames a file or folder (MoveFileW on Windows); false when the system refuses.
bool rename_path(os::System& sys, std::string_view from, std::string_view to);

// Whether this process runs elevated (always false on the host).
bool runs_elevated();

// Who may use a folder, as the system reports it. On Windows: the owner's SID, whether
// the DACL is protected from inheritance, and each entry as "<SID> <mask> type <t>
// flags <f>". On the host: the owner as "uid <n>", and one entry "mode <octal>".
struct FolderAccess {
  bool read = false;
  std::string error;
  std::string owner;
  bool is_protected = false;
  std::vector<std::string> entries;
};
FolderAccess folder_access(os::System& sys, std::string_view path);
// The entries of a folder made for this process alone, as folder_access reports them.
std::vector<std::string> private_folder_entries();
// The entries of an install folder given Program Files' access, as folder_access
// reports them.
std::vector<std::string> install_folder_entries();
// Lets everybody change the folder, as a folder of a user's may (full control for
// Everyone on Windows, mode 777 on the host). False when the system refuses.
bool open_to_everyone(os::System& sys, std::string_view path);

// The 8.3 short form of an existing path, where the system makes one.
std::optional<std::string> short_path(std::string_view path);

// Process environment, as the backend reads it.
std::optional<std::string> get_env(std::string_view name);
void set_env(std::string_view name, std::optional<std::string_view> value);
void set_env_invalid_unicode(std::string_view name);

// Restores a variable when the scope ends.
class EnvGuard {
 public:
  explicit EnvGuard(std::string name);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Runs fn with the process's standard output replaced: by nothing at all, or by a
// pipe whose reading end is already closed.
enum class StdoutState { Missing, ClosedPipe };
void with_stdout(StdoutState state, const std::function<void()>& fn);

}  // namespace test

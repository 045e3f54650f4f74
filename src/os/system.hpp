// The platform layer: everything the engine asks of the operating system.
//
// Every path is Windows path text: UTF-8, backslashes (slashes are accepted where
// Windows accepts them), drive letters. Backends convert at their own boundary.
// Errors are values; an Error's text is finished and ready to be shown after a prefix.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace os {

struct Error {
  std::string text;        // "<system message> (os error N)", a COM text, or a text of our own
  std::uint32_t code = 0;  // Win32 error code, HRESULT or errno; 0 when the text stands alone
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string text, std::uint32_t code = 0) {
  return std::unexpected(Error{std::move(text), code});
}

// ---- files ---------------------------------------------------------------

enum class FileKind { File, Directory };

// What a file or folder is on disk, whatever path names it: the volume and the file's
// number on it (volume serial and file index on Windows, device and inode elsewhere).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t file_high = 0;  // the upper half of a 128-bit file number
  auto operator<=>(const FileIdentity&) const = default;
};

struct DirEntry {
  std::string name;        // the entry's name alone, never "." or ".."
  bool is_dir = false;     // the listing's folder attribute (for a link: the link's own)
  bool is_name_surrogate = false;  // a reparse point whose tag is a name surrogate
  std::uint64_t size = 0;  // the size the listing reports, without opening the entry
};

// A file being written. Closing is explicit so that its error is seen; the destructor
// closes quietly when close() was not called.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual Status write(std::span<const std::byte> bytes) = 0;
  virtual Status close() = 0;
};

// A file opened for reading. Reads at an offset may come from several threads.
class FileReader {
 public:
  virtual ~FileReader() = default;
  virtual Result<std::uint64_t> size() = 0;
  // Fills out from offset; fewer bytes near the end, 0 at or past it.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) = 0;
};

// ---- registry ------------------------------------------------------------

enum class Hive { LocalMachine, CurrentUser, Users };

inline constexpr std::uint32_t kKeyRead = 0x20019;       // KEY_READ
inline constexpr std::uint32_t kKeySetValue = 0x0002;    // KEY_SET_VALUE
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;  // KEY_ALL_ACCESS

inline constexpr std::uint32_t kRegSz = 1;        // REG_SZ
inline constexpr std::uint32_t kRegExpandSz = 2;  // REG_EXPAND_SZ
inline constexpr std::uint32_t kRegDword = 4;     // REG_DWORD

struct RegValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;  // exactly the bytes the registry holds
};

// An open registry key; the destructor closes it.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // REG_SZ: the text as UTF-16LE followed by one NUL, the NUL counted in the length.
  virtual Status set_string(std::string_view name, std::string_view value) = 0;
  // REG_DWORD: four bytes, little-endian.
  virtual Status set_dword(std::string_view name, std::uint32_t value) = 0;
  virtual Result<RegValue> query_value(std::string_view name) = 0;
  virtual Status delete_value(std::string_view name) = 0;
};
using Key = std::unique_ptr<RegistryKey>;

// Reads a string-typed value (REG_SZ or REG_EXPAND_SZ, not expanded) as text with its
// trailing NULs dropped; nothing for a missing value, another type, or data that is
// not a whole number of UTF-16 units.
std::optional<std::string> read_string_value(RegistryKey& key, std::string_view name);

// ---- shell links (COM) -----------------------------------------------------

// Error texts of these calls are COM texts: "<description> (0xXXXXXXXX)".
class PersistFile {
 public:
  virtual ~PersistFile() = default;  // releases the interface
  virtual Status save(std::string_view path, bool remember) = 0;
};

class ShellLink {
 public:
  virtual ~ShellLink() = default;  // releases the interface
  virtual Status set_path(std::string_view target) = 0;
  virtual Status set_working_directory(std::string_view folder) = 0;
  virtual Status set_icon_location(std::string_view path, int index) = 0;
  virtual Result<std::unique_ptr<PersistFile>> query_persist_file() = 0;
};

struct ShellLinkInfo {
  std::string target;
  std::string working_directory;
  std::string icon_path;
  int icon_index = 0;
};

// ---- processes -----------------------------------------------------------

struct ProcessOutput {
  std::uint32_t exit_code = 0;
  std::string out;  // standard output, raw bytes
  std::string err;  // standard error, raw bytes
};

// A machine-wide lock held by this process; destroying it, on the thread that acquired
// it, releases the lock.
class MachineLock {
 public:
  virtual ~MachineLock() = default;
};

// Something the process holds open until it is destroyed: a folder that cannot be
// renamed or removed meanwhile, or a file that nobody can write, rename or delete.
class Held {
 public:
  virtual ~Held() = default;
};

// A folder opened as itself (a link at its path is never followed) and held: while it
// is held it cannot be renamed or removed, so its path keeps naming this folder.
class HeldDir : public Held {
 public:
  // Whether anyone but the administrators and the system may change the folder or what
  // it holds, as its owner and access read through this handle say.
  virtual Result<bool> others_may_write() = 0;
  // Whether its owner and access are the ones create_private_dir gives a folder.
  virtual Result<bool> is_private() = 0;
  // Gives the folder, through this handle, the access of a folder under Program Files:
  // owned by the administrators, full control for them and the system, read and execute
  // for the users, inherited below and not from above (mode 755 on the host stand-in,
  // owned by the process's user).
  virtual Status protect() = 0;
};

// ---- the system ------------------------------------------------------------

// Folders of the running user that the system reports (known folders).
enum class UserFolder { Profile, Desktop, Documents, Downloads };

class System {
 public:
  virtual ~System() = default;

  // Environment. Unset and not-valid-Unicode both give nothing; an empty value is a value.
  virtual std::optional<std::string> env(std::string_view name) = 0;

  // The process's own command line split by the platform's rules, argument 0 included.
  virtual std::vector<std::string> arguments() = 0;

  // Places the system reports.
  virtual Result<std::string> temp_dir() = 0;          // ends with a backslash
  virtual Result<std::string> current_exe() = 0;       // full path, any length
  virtual Result<std::string> roaming_app_data() = 0;  // FOLDERID_RoamingAppData
  virtual Result<std::string> user_folder(UserFolder which) = 0;
  // The system's own folders, where its programs live: the system directory
  // (C:\Windows\System32) and the Windows folder (C:\Windows); no trailing backslash.
  virtual Result<std::string> system_dir() = 0;
  virtual Result<std::string> windows_dir() = 0;
  // Every known folder of the running user and of the machine that the system reports.
  virtual std::vector<std::string> known_folders() = 0;
  virtual std::uint32_t current_process_id() = 0;

  // Files.
  virtual Result<FileKind> stat(std::string_view path) = 0;  // follows links
  virtual Result<std::vector<Result<DirEntry>>> list(std::string_view dir) = 0;
  virtual Status create_dirs(std::string_view path) = 0;     // with missing parents
  virtual Status remove_tree(std::string_view path) = 0;     // links removed, not followed
  virtual Status remove_file(std::string_view path) = 0;
  virtual Status remove_empty_dir(std::string_view path) = 0;
  virtual Status copy_file(std::string_view from, std::string_view to) = 0;  // replaces
  virtual Result<std::unique_ptr<FileWriter>> create_file(std::string_view path) = 0;  // truncates
  virtual Result<std::string> read_file(std::string_view path) = 0;
  // One folder, its parent already there; fails when anything stands at the path.
  virtual Status create_dir(std::string_view path) = 0;
  // The absolute path that the system makes of the text: against the working folder
  // (the drive's own for "C:x"), "." and "..", trailing dots and blanks of a name, and
  // short names expanded where they exist. Links are not followed.
  virtual Result<std::string> full_path(std::string_view path) = 0;
  // The path of an existing file or folder with every link on the way resolved.
  virtual Result<std::string> final_path(std::string_view path) = 0;
  // What the path names on disk, links followed.
  virtual Result<FileIdentity> identity(std::string_view path) = 0;

  // Registry (64-bit view, no view flag).
  virtual Result<Key> create_key(Hive hive, std::string_view path, std::uint32_t access) = 0;
  virtual Result<Key> open_key(Hive hive, std::string_view path, std::uint32_t access) = 0;
  virtual Status delete_tree(Hive hive, std::string_view path) = 0;  // the key and below
  // Subkey names in enumeration order; fails whole on any error but the end of the list.
  virtual Result<std::vector<std::string>> subkeys(Hive hive, std::string_view path) = 0;

  // COM on the calling thread, apartment-threaded. The result of initialising is the
  // caller's to ignore; every initialise is paired with one uninitialise.
  virtual void com_initialize() = 0;
  virtual void com_uninitialize() = 0;
  virtual Result<std::unique_ptr<ShellLink>> create_shell_link() = 0;  // CoCreateInstance
  virtual Result<ShellLinkInfo> read_shell_link(std::string_view link_path) = 0;

  // Processes. Each argument reaches the child as exactly one argument.
  // Hidden (CREATE_NO_WINDOW), standard input from the null device, both output
  // streams captured to their end, waited for.
  virtual Result<ProcessOutput> run_hidden(std::string_view program,
                                           std::span<const std::string> args) = 0;
  // No creation flags, standard handles inherited, not waited for.
  virtual Status start_detached(std::string_view program, std::span<const std::string> args) = 0;
  // The same, with working_folder as the child's working folder (empty: the caller's).
  virtual Status start_detached_in(std::string_view program, std::span<const std::string> args,
                                   std::string_view working_folder) = 0;

  // Waits until the calling thread holds the machine-wide lock of that name, against
  // every thread and process of the machine. A holder that ended without releasing it
  // leaves it free. No child process inherits it.
  virtual Result<std::unique_ptr<MachineLock>> acquire_machine_lock(std::string_view name) = 0;

  virtual void sleep(std::chrono::milliseconds duration) = 0;

  // The process's standard streams as the caller handed them; without one the text
  // is dropped. Never fails and never ends the process (a closed pipe included).
  virtual void write_stdout(std::string_view text) = 0;
  virtual void write_stderr(std::string_view text) = 0;

  // Removal: entries taken as they stand, a link at the path never followed.
  // The entry at path as its folder lists it; for a link, the link's own.
  virtual Result<DirEntry> entry_info(std::string_view path) = 0;
  // A file to read; fails for a folder or a link at the path itself.
  virtual Result<std::unique_ptr<FileReader>> open_file(std::string_view path) = 0;
  // Gives a file another name in the same volume, replacing a file of that name.
  virtual Status rename_file(std::string_view from, std::string_view to) = 0;
  // Has a file or an empty folder deleted when the machine next starts, after the
  // ones asked for before it (MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT).
  virtual Status delete_at_restart(std::string_view path) = 0;

  // ---- services -------------------------------------------------------------
  // Where a service stands, as the service control manager reports it
  // (QueryServiceStatus): Gone when no service of that name exists.
  enum class ServiceState { Gone, Stopped, NotStopped };
  virtual Result<ServiceState> service_state(std::string_view name) = 0;
  // Files that the process writes and then uses, out of the reach of other processes.
  // One folder, its parent already there, made for this process alone: created
  // exclusively (it fails when anything stands at the path, a link included), open to
  // the administrators and the system only when the process runs elevated (else to its
  // own user as well), and held so that it cannot be renamed or removed meanwhile.
  virtual Result<std::unique_ptr<Held>> create_private_dir(std::string_view path) = 0;
  // copy_file, reading from the source held with no write or delete sharing for the
  // whole copy: what is copied is what the source held when the copy began.
  virtual Status copy_held_file(std::string_view from, std::string_view to) = 0;
  // A new file `to` with the bytes of `from`: created exclusively, never through what
  // stands at the path, and held for reading only, with no write or delete sharing,
  // until the result is destroyed. Fails when `to` exists or was changed meanwhile.
  virtual Result<std::unique_ptr<Held>> create_file_copy(std::string_view from, std::string_view to) = 0;
  // The folder at path, opened without following a link there; fails for a link, a
  // file or nothing at the path.
  virtual Result<std::unique_ptr<HeldDir>> hold_dir(std::string_view path) = 0;
  // A new file `fresh` with the bytes of `from` (read held with no write or delete
  // sharing), created exclusively and never through what stands at that name, which then
  // takes the name `to` by its handle, replacing what stands there (a link as a link).
  // `fresh` may be `to` itself: the file is then made at its name, which must be free
  // (with hold, something may then take the name between the handles: give a fresh one).
  // Nothing stays at `fresh` on a failure. With hold, the file is kept open for reading
  // without write or delete sharing until the result is destroyed (with no moment in
  // between when nobody holds it), and its bytes are compared with the source's through
  // the kept handle; without it the result is null.
  virtual Result<std::unique_ptr<Held>> replace_with_copy(std::string_view from, std::string_view fresh,
                                                          std::string_view to, bool hold) = 0;
  // Writes the bytes of `from` into the file that stands at `to`, a name in the held
  // folder `folder`, without making a new file; only when that file is plainly this
  // installer's own: a plain file with one name (opened without following a link), owned
  // by the administrators or the system and writable by nobody else (on the host
  // stand-in: owned by root or the process's user, writable by nobody else), and held
  // for writing or deleting by nobody while it is written. Fails for anything else,
  // writing nothing; a failure while writing may leave a part of the new bytes there,
  // for replace_with_copy to mend.
  virtual Status overwrite_own_file(HeldDir& folder, std::string_view to, std::string_view from) = 0;
  // Random bits from the system's generator.
  virtual std::uint64_t random_bits() = 0;
};

// Where the system keeps what is deleted at the next start: pairs of names in a
// REG_MULTI_SZ value, "\??\" and the path, then the empty text for a deletion.
inline constexpr std::string_view kPendingRenamesKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr std::string_view kPendingRenamesValue = "PendingFileRenameOperations";
inline constexpr std::uint32_t kRegMultiSz = 7;  // REG_MULTI_SZ

// The backend of the target this program was built for.
std::unique_ptr<System> make_system();

}  // namespace os

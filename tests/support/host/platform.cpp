#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "os/host/host_system.hpp"
#include "support/test_system.hpp"

namespace test {
namespace fs = std::filesystem;

namespace {
// Stand-in machines made by this process, removed when it ends.
struct Roots {
  std::mutex mutex;
  std::vector<fs::path> paths;
  // Runs at static destruction; errors are dropped so one failed removal does not stop the rest.
  ~Roots() {
    std::error_code ec;
    for (const auto& p : paths) fs::remove_all(p, ec);
  }
};
Roots& roots() {
  // A function-local static, so the list exists before the first make_system and lasts until exit.
  static Roots r;
  return r;
}
}  // namespace

std::unique_ptr<os::System> make_system() {
  std::string pattern = (fs::temp_directory_path() / "korvalen-machine-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in pattern in place, so pattern then holds the folder made;
  // without a root no test could run, hence the abort.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  {
    // The lock guards the list when systems are made from several threads.
    std::lock_guard lock(roots().mutex);
    roots().paths.emplace_back(pattern);
  }
  return std::make_unique<os::HostSystem>(pattern);
}

std::string platform_description() { return "host stand-in"; }

std::optional<std::string> short_path(std::string_view) { return std::nullopt; }  // no short names here

std::optional<std::string> get_env(std::string_view name) {
  const char* v = getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void set_env(std::string_view name, std::optional<std::string_view> value) {
  if (value) {
    setenv(std::string(name).c_str(), std::string(*value).c_str(), 1);
  } else {
    unsetenv(std::string(name).c_str());
  }
}

void set_env_invalid_unicode(std::string_view name) { setenv(std::string(name).c_str(), "C:\\bad\xff\xfe", 1); }

void with_stdout(StdoutState state, const std::function<void()>& fn) {
  // Flushes first so text printed before the switch still reaches the real standard output.
  fflush(stdout);
  const int saved = dup(1);
  if (state == StdoutState::Missing) {
    close(1);
  } else {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    // The read end is closed at once, so fn writes into a pipe that has no reader.
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
  }
  fn();
  // Puts the saved descriptor back on 1 whatever state fn ran under, then drops the copy.
  dup2(saved, 1);
  close(saved);
}

}  // namespace test

namespace test {
std::string program_path(os::System& sys, std::string_view name) {
  const std::string exe = sys.current_exe().value();
  // Cuts after the last backslash; with none, rfind gives npos and npos + 1 is 0, so just the name
  // is returned.
  return exe.substr(0, exe.rfind('\\') + 1) + std::string(name);
}
}  // namespace test

namespace test {
void share_machine_with_children(os::System& sys) {
  // sys must be a HostSystem: static_cast does no check here, unlike the dynamic_cast used
  // elsewhere.
  setenv("KORVALEN_HOST_ROOT", static_cast<os::HostSystem&>(sys).root().c_str(), 1);
}

bool make_dir_link(os::System& sys, std::string_view link, std::string_view target) {
  auto* host = dynamic_cast<os::HostSystem*>(&sys);
  if (host == nullptr) return false;
  std::error_code ec;
  // The link is made on the host at to_host(link), pointing to to_host(target).
  fs::create_directory_symlink(host->to_host(target), host->to_host(link), ec);
  return !ec;
}
std::unique_ptr<HeldFile> hold_file(std::string_view) { return nullptr; }

bool remove_dir_link(std::string_view) { return false; }  // the stand-in removes links itself

namespace {
class HostSmallDrive : public SmallDrive {
 public:
  HostSmallDrive(fs::path host, std::string folder) : host_(std::move(host)), folder_(std::move(folder)) {}
  ~HostSmallDrive() override {
    ::umount2(host_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove(host_, ec);
  }
  std::string folder() const override { return folder_; }

 private:
  fs::path host_;
  std::string folder_;
};
}  // namespace

std::unique_ptr<SmallDrive> small_drive(os::System& sys, std::string_view scratch) {
  auto* host = dynamic_cast<os::HostSystem*>(&sys);
  if (host == nullptr) return nullptr;
  const std::string folder = std::string(scratch) + "\\small-drive";
  const fs::path at = host->to_host(folder);
  std::error_code ec;
  fs::create_directories(at, ec);
  // A 2 MiB tmpfs stands in for a nearly full drive; on failure the folder made for it is removed
  // and no drive is returned.
  if (ec || ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=2m") != 0) {
    fs::remove(at, ec);
    return nullptr;
  }
  return std::make_unique<HostSmallDrive>(at, folder);
}


bool make_file_link(os::System& sys, std::string_view link, std::string_view target) {
  auto* host = dynamic_cast<os::HostSystem*>(&sys);
  if (host == nullptr) return false;
  std::error_code ec;
  fs::create_symlink(host->to_host(target), host->to_host(link), ec);
  return !ec;
}

bool make_hard_link(os::System& sys, std::string_view link, std::string_view target) {
  auto* host = dynamic_cast<os::HostSystem*>(&sys);
  return host != nullptr && ::link(host->to_host(target).c_str(), host->to_host(link).c_str()) == 0;
}

bool rename_path(os::System& sys, std::string_view from, std::string_view to) {
  auto* host = dynamic_cast<os::HostSystem*>(&sys);
  return host != nullptr && ::rename(host->to_host(from).c_str(), host->to_host(to).c_str()) == 0;
}

bool remove_file_link(os::System& sys, std::string_view link) {
  auto* host = dynamic_cast<os::HostSystem*>(&sys);
  return host != nullptr && ::unlink(host->to_host(link).c_str()) == 0;
}

bool runs_elevated() { return false; }

FolderAccess folder_access(os::System& sys, std::string_view path) {
  FolderAccess out;
  auto* host = dynamic_cast<os::HostSystem*>(&sys);
  struct stat st {};
  // lstat reports on a link itself, not on what it points to.
  if (host == nullptr || ::lstat(host->to_host(path).c_str(), &st) != 0) {
    out.error = "lstat failed";
    return out;
  }
  out.read = true;
  out.owner = "uid " + std::to_string(st.st_uid);
  // read and is_protected are set to true for any path lstat can see.
  out.is_protected = true;
  char mode[16];
  // Only the permission bits, in octal: mode 0755 gives "mode 755", the form the two lists below
  // use.
  std::snprintf(mode, sizeof mode, "mode %03o", static_cast<unsigned>(st.st_mode & 0777));
  out.entries.push_back(mode);
  return out;
}

std::vector<std::string> private_folder_entries() { return {"mode 700"}; }
std::vector<std::string> install_folder_entries() { return {"mode 755"}; }

bool open_to_everyone(os::System& sys, std::string_view path) {
  auto* host = dynamic_cast<os::HostSystem*>(&sys);
  // Gives owner, group and others read, write and search rights.
  return host != nullptr && ::chmod(host->to_host(path).c_str(), 0777) == 0;
}

}  // namespace test

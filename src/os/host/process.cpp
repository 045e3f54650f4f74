// Child processes with posix_spawn. A program named without a path is never searched
// for, and the system's own programs ("sc.exe", "powershell.exe", "explorer.exe") are
// absent from the machine's system folders: starting them fails.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "os/host/host_system.hpp"

// The environment that each spawned child receives, passed to posix_spawn as it stands at the
// moment of the call.
extern char** environ;

namespace os {
namespace {

// posix_spawn returns its error code instead of setting errno, so callers pass that code here as
// well as saved errno values.
std::unexpected<Error> fail_errno(int code) { return std::unexpected(errno_error(code)); }

// A backslash, slash or colon (as in a drive letter) makes the text a path; a bare name such as
// "sc.exe" has none, so both spawning calls fail with ENOENT instead of searching for it.
bool has_path(std::string_view program) {
  return program.find_first_of("\\/:") != std::string_view::npos;
}

// The returned pointers point into the strings of storage, so storage must outlive argv and stay
// unchanged; program "/x/tool" with args {"a", "b"} gives {"/x/tool", "a", "b", nullptr}.
std::vector<char*> make_argv(const std::string& program, std::span<const std::string> args,
                             std::vector<std::string>& storage) {
  storage.assign(1, program);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

Result<ProcessOutput> HostSystem::run_hidden(std::string_view program, std::span<const std::string> args) {
  if (!has_path(program)) return fail_errno(ENOENT);
  const std::string path = to_host(program).string();
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 actions give it fresh descriptors 1
  // and 2, which dup2 leaves inheritable.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail_errno(errno);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    // errno is saved first because the close calls below may overwrite it.
    const int e = errno;
    close(out_pipe[0]), close(out_pipe[1]);
    return fail_errno(e);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> storage;
  auto argv = make_argv(path, args, storage);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or reads would never see end of file while the child
  // runs.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]), close(err_pipe[0]);
    return fail_errno(rc);
  }
  // Drain both pipes together so that a child filling one never blocks on it.
  ProcessOutput result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[8192];
  while (open_count > 0) {
    // A poll failure other than EINTR stops draining; any pipes still open are closed below, and
    // the child is still waited for.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up or error without POLLIN still leads to a read, which returns 0 or fails and so
      // closes that pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that did not exit normally, such as one ended by a signal, reports 255.
  result.exit_code = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status)) : 255u;
  return result;
}

Status HostSystem::start_detached(std::string_view program, std::span<const std::string> args) {
  return start_detached_in(program, args, {});
}

Status HostSystem::start_detached_in(std::string_view program, std::span<const std::string> args,
                                     std::string_view working_folder) {
  if (!has_path(program)) return fail_errno(ENOENT);
  const std::string path = to_host(program).string();
  std::vector<std::string> storage;
  auto argv = make_argv(path, args, storage);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty working_folder adds no change of folder, so the child starts in the caller's.
  const std::string folder = working_folder.empty() ? std::string() : to_host(working_folder).string();
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail_errno(rc);
  // Not waited for, but reaped when it ends so that it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace os

// The machine-wide lock: flock on a file under the machine root. The kernel releases
// it when its holder ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "os/host/host_system.hpp"

namespace os {
namespace {

class FileLock : public MachineLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<MachineLock>> HostSystem::acquire_machine_lock(std::string_view name) {
  const auto path = root_ / (std::string(name) + ".lock");
  // Each acquisition opens the file anew, so that threads of one process exclude each
  // other as processes do.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_error(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    ::close(fd);
    return std::unexpected(errno_error(e));
  }
  return std::make_unique<FileLock>(fd);
}

}  // namespace os

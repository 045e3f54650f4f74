// File system over the host's own, under the machine root.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "os/host/host_system.hpp"
#include "os/host/name_index.hpp"

namespace os {
namespace fs = std::filesystem;

namespace {

std::unexpected<Error> fail_errno(int code = errno) { return std::unexpected(errno_error(code)); }
std::unexpected<Error> fail_ec(const std::error_code& ec) { return std::unexpected(errno_error(ec.value())); }

class HostFileWriter : public FileWriter {
 public:
  explicit HostFileWriter(int fd) : fd_(fd) {}
  ~HostFileWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Status write(std::span<const std::byte> bytes) override {
    if (fd_ < 0) return fail_errno(EBADF);
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail_errno();
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }
  Status close() override {
    if (fd_ < 0) return {};
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail_errno();
    return {};
  }

 private:
  int fd_;
};

// Closes a descriptor when the scope ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Copies size bytes from the start of in to the start of out; false with errno set.
bool copy_bytes(int in, int out, std::uint64_t size) {
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < size) {
    const ssize_t n = ::sendfile(out, in, &offset, static_cast<std::size_t>(size - static_cast<std::uint64_t>(offset)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EINVAL || errno == ENOSYS) && offset == 0) break;  // no sendfile here: read and write
    if (n < 0) return false;
    if (n == 0) return true;  // the source got shorter meanwhile
  }
  if (static_cast<std::uint64_t>(offset) >= size) return true;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
  }
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Listing order: names compared with ASCII letters upper-cased, bytes as unsigned.
bool listing_before(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(upper(a[i]));
    const auto y = static_cast<unsigned char>(upper(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Removes what lies below dir and then dir itself; a link is removed, never followed.
// Goes on past failures and returns the first errno, 0 when all went.
int remove_below_and_dir(const fs::path& dir) {
  int first = 0;
  const auto note = [&first](int e) {
    if (first == 0) first = e;
  };
  std::vector<fs::path> children;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) note(ec.value());
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) children.push_back(it->path());
  if (ec) note(ec.value());
  for (const fs::path& child : children) {
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0) {
      note(errno);
    } else if (S_ISDIR(st.st_mode)) {
      if (const int e = remove_below_and_dir(child); e != 0) note(e);
    } else if (::unlink(child.c_str()) != 0) {
      note(errno);
    }
  }
  if (::rmdir(dir.c_str()) != 0) note(errno);
  return first;
}

}  // namespace

Result<FileKind> HostSystem::stat(std::string_view path) {
  struct stat st {};
  if (::stat(to_host(path).c_str(), &st) != 0) return fail_errno();
  return S_ISDIR(st.st_mode) ? FileKind::Directory : FileKind::File;
}

Result<std::vector<Result<DirEntry>>> HostSystem::list(std::string_view dir) {
  const fs::path host = to_host(dir);
  std::error_code ec;
  fs::directory_iterator it(host, ec);
  if (ec) return fail_ec(ec);
  std::vector<Result<DirEntry>> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      out.push_back(fail_ec(ec));
      break;
    }
    DirEntry entry;
    entry.name = it->path().filename().string();
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      out.push_back(fail_errno());
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // A symbolic link stands for a name-surrogate reparse point; it carries the
      // folder attribute when it points to a folder, and lists with size 0.
      struct stat target {};
      entry.is_name_surrogate = true;
      entry.is_dir = ::stat(it->path().c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    } else if (S_ISDIR(st.st_mode)) {
      entry.is_dir = true;
    } else {
      entry.size = static_cast<std::uint64_t>(st.st_size);
    }
    out.push_back(std::move(entry));
  }
  // NTFS (and Wine) list in the order of the upper-cased names; readdir's is arbitrary.
  std::stable_sort(out.begin(), out.end(), [](const Result<DirEntry>& a, const Result<DirEntry>& b) {
    if (!a || !b) return false;
    return listing_before(a->name, b->name);
  });
  return out;
}

Status HostSystem::create_dirs(std::string_view path) {
  const fs::path host = to_host(path);
  std::error_code ec;
  if (fs::is_directory(host, ec)) return {};
  host::changed(host, host::Effect::Creates, [&] { return fs::create_directories(host, ec), !ec; });
  if (ec) return fail_ec(ec);
  if (!fs::is_directory(host, ec)) return fail_errno(EEXIST);
  return {};
}

Status HostSystem::remove_tree(std::string_view path) {
  const fs::path host = to_host(path);
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return fail_errno();
  if (!S_ISDIR(st.st_mode)) {
    // A link is removed itself; a plain file is not a tree.
    if (S_ISLNK(st.st_mode)) return ::unlink(host.c_str()) == 0 ? Status{} : fail_errno();
    return fail_errno(ENOTDIR);
  }
  const int e = remove_below_and_dir(host);
  host::forget_below(host);
  if (e != 0) return fail_errno(e);
  return {};
}

Status HostSystem::remove_file(std::string_view path) {
  const fs::path host = to_host(path);
  struct stat st {};
  if (::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
  if (!host::changed(host, host::Effect::Removes, [&] { return ::unlink(host.c_str()) == 0; })) return fail_errno();
  return {};
}

Status HostSystem::remove_empty_dir(std::string_view path) {
  const fs::path host = to_host(path);
  if (!host::changed(host, host::Effect::Removes, [&] { return ::rmdir(host.c_str()) == 0; })) return fail_errno();
  return {};
}

Status HostSystem::copy_file(std::string_view from, std::string_view to) {
  const fs::path src = to_host(from);
  const fs::path dst = to_host(to);
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail_errno();
  const Descriptor in_guard{in};
  struct stat from_st {};
  if (::fstat(in, &from_st) != 0) return fail_errno();
  if (S_ISDIR(from_st.st_mode)) return fail_errno(EISDIR);
  const mode_t mode = from_st.st_mode & 07777;
  int out = -1;
  // Not truncated on opening: the target may be the source itself under another name.
  if (!host::changed(dst, host::Effect::Creates, [&] {
        out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
        return out >= 0;
      })) {
    return fail_errno();
  }
  Descriptor out_guard{out};
  struct stat to_st {};
  if (::fstat(out, &to_st) != 0) return fail_errno();
  if (to_st.st_dev == from_st.st_dev && to_st.st_ino == from_st.st_ino) return fail_errno(EEXIST);
  if (!copy_bytes(in, out, static_cast<std::uint64_t>(from_st.st_size))) return fail_errno();
  if (::ftruncate(out, from_st.st_size) != 0) return fail_errno();
  if ((to_st.st_mode & 07777) != mode && ::fchmod(out, mode) != 0) return fail_errno();
  if (::close(out_guard.release()) != 0) return fail_errno();
  return {};
}

Result<std::unique_ptr<FileWriter>> HostSystem::create_file(std::string_view path) {
  const fs::path host = to_host(path);
  int fd = -1;
  if (!host::changed(host, host::Effect::Creates, [&] {
        fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd >= 0;
      })) {
    return fail_errno();
  }
  return std::make_unique<HostFileWriter>(fd);
}

Result<std::string> HostSystem::read_file(std::string_view path) {
  const fs::path host = to_host(path);
  std::error_code ec;
  if (fs::is_directory(host, ec)) return fail_errno(EISDIR);
  std::ifstream in(host, std::ios::binary);
  if (!in) return fail_errno(errno ? errno : ENOENT);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

}  // namespace os

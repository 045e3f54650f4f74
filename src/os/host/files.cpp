// File system over the host's own, under the machine root.
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "os/host/host_system.hpp"
#include "os/host/name_index.hpp"
#include "os/private_access.hpp"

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

// Opens the file to copy from, by its name as written first, and reads its metadata;
// -1 with errno set on failure (EISDIR for a folder).
int open_copy_source(const HostSystem& sys, std::string_view from, struct stat& st) {
  const auto written = sys.to_host_as_written(from);
  int in = written ? ::open(written->c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (in < 0) in = ::open(sys.to_host(from).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  Descriptor guard{in};
  if (::fstat(in, &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  return guard.release();
}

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

// Runs change(target) on the host path of a Windows path, the path's last name looked
// up and the change folded into the name index in one go.
// inside tells whether a target lies inside the machine root; the index keeps its
// answer for a folder while the folder stays as it was. A target outside fails with
// EACCES, unchanged.
template <class Fn>
bool change_entry(const HostSystem& sys, std::string_view path, host::Effect effect, const host::InsideCheck& inside,
                  Fn&& change) {
  // The folder as written is the one to_host finds whenever it exists.
  if (const auto split = sys.to_host_split(path, true)) {
    if (const auto done = host::change_in_folder(split->first, split->second, effect, inside, change)) return *done;
  }
  if (const auto split = sys.to_host_split(path)) {
    return host::change_in(split->first, split->second, effect, inside, change);
  }
  const fs::path target = sys.to_host(path);
  if (!inside(target)) {
    errno = EACCES;
    return false;
  }
  return host::changed(target, effect, [&] { return change(target); });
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

// Removes what lies below the open folder fd, each entry by its name in that folder:
// a folder is opened without following a link, so one that became a link meanwhile goes
// as a link. Goes on past failures and returns the first errno, 0 when all went.
int remove_below(int fd) {
  int first = 0;
  const auto note = [&first](int e) {
    if (first == 0) first = e;
  };
  const int listing = ::dup(fd);
  DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
  if (d == nullptr) {
    note(errno);
    if (listing >= 0) ::close(listing);
    return first;
  }
  // Each child with whether it is a folder itself (links not followed), as the
  // listing tells it or, where it does not, as fstatat does.
  std::vector<std::pair<std::string, bool>> children;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        note(errno);
        errno = 0;
        continue;
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    children.emplace_back(name, is_dir);
    errno = 0;
  }
  if (errno != 0) note(errno);
  ::closedir(d);
  for (const auto& [name, is_dir] : children) {
    if (!is_dir) {
      if (::unlinkat(fd, name.c_str(), 0) != 0) note(errno);
      continue;
    }
    const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      // No longer a folder: whatever stands there now goes as itself.
      if (errno == ELOOP || errno == ENOTDIR) {
        if (::unlinkat(fd, name.c_str(), 0) != 0) note(errno);
      } else {
        note(errno);
      }
      continue;
    }
    if (const int e = remove_below(child); e != 0) note(e);
    ::close(child);
    if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) note(errno);
  }
  return first;
}

// Removes what lies below dir and then dir itself; a link is removed, never followed.
int remove_below_and_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return ::unlink(dir.c_str()) == 0 ? 0 : errno;
    return errno;
  }
  int first = remove_below(fd);
  ::close(fd);
  if (::rmdir(dir.c_str()) != 0 && first == 0) first = errno;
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
  std::error_code ec;
  if (const auto written = to_host_as_written(path); written && fs::is_directory(*written, ec)) return {};
  const fs::path host = to_host(path);
  if (fs::is_directory(host, ec)) return {};
  if (!inside_root(host)) return fail_errno(EACCES);
  host::changed(host, host::Effect::Creates, [&] { return fs::create_directories(host, ec), !ec; });
  if (ec) return fail_ec(ec);
  if (!fs::is_directory(host, ec)) return fail_errno(EEXIST);
  return {};
}

Status HostSystem::remove_tree(std::string_view path) {
  const fs::path host = to_host(path);
  if (!inside_root(host)) return fail_errno(EACCES);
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
  if (!inside_root(host)) return fail_errno(EACCES);
  struct stat st {};
  if (::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
  if (!host::changed(host, host::Effect::Removes, [&] { return ::unlink(host.c_str()) == 0; })) return fail_errno();
  return {};
}

Status HostSystem::remove_empty_dir(std::string_view path) {
  const fs::path host = to_host(path);
  if (!inside_root(host)) return fail_errno(EACCES);
  if (!host::changed(host, host::Effect::Removes, [&] { return ::rmdir(host.c_str()) == 0; })) return fail_errno();
  return {};
}

Status HostSystem::copy_file(std::string_view from, std::string_view to) {
  struct stat from_st {};
  const int in = open_copy_source(*this, from, from_st);
  if (in < 0) return fail_errno();
  const Descriptor in_guard{in};
  const mode_t mode = from_st.st_mode & 07777;
  int out = -1;
  bool fresh = false;  // made here: neither the source nor longer than it
  // Not truncated on opening: the target may be the source itself under another name.
  const host::InsideCheck inside = [this](const fs::path& target) { return inside_root(target); };
  if (!change_entry(*this, to, host::Effect::Creates, inside, [&](const fs::path& target) {
        out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        fresh = out >= 0;
        if (out < 0 && errno == EEXIST) out = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        return out >= 0;
      })) {
    return fail_errno();
  }
  Descriptor out_guard{out};
  if (!fresh) {
    struct stat to_st {};
    if (::fstat(out, &to_st) != 0) return fail_errno();
    if (to_st.st_dev == from_st.st_dev && to_st.st_ino == from_st.st_ino) return fail_errno(EEXIST);
    if ((to_st.st_mode & 07777) != mode && ::fchmod(out, mode) != 0) return fail_errno();
  }
  if (!copy_bytes(in, out, static_cast<std::uint64_t>(from_st.st_size))) return fail_errno();
  if (!fresh && ::ftruncate(out, from_st.st_size) != 0) return fail_errno();
  if (::close(out_guard.release()) != 0) return fail_errno();
  return {};
}

Result<std::unique_ptr<FileWriter>> HostSystem::create_file(std::string_view path) {
  int fd = -1;
  const host::InsideCheck inside = [this](const fs::path& target) { return inside_root(target); };
  if (!change_entry(*this, path, host::Effect::Creates, inside, [&](const fs::path& target) {
        fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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

namespace {

bool is_drive_letter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_sep_char(char c) { return c == '\\' || c == '/'; }

// "." and ".." resolved in the part after a root of `root_len` characters; one
// backslash between names; a trailing separator kept.
std::string collapse(std::string_view path, std::size_t root_len) {
  std::vector<std::string_view> parts;
  std::size_t i = root_len;
  while (i < path.size()) {
    while (i < path.size() && is_sep_char(path[i])) ++i;
    std::size_t j = i;
    while (j < path.size() && !is_sep_char(path[j])) ++j;
    if (j == i) break;
    const std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != ".") {
      parts.push_back(part);
    }
    i = j;
  }
  std::string out(path.substr(0, root_len));
  for (auto& c : out)
    if (c == '/') c = '\\';
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '\\';
    out += parts[k];
  }
  if (!parts.empty() && is_sep_char(path.back())) out += '\\';
  return out;
}

}  // namespace

Status HostSystem::create_dir(std::string_view path) {
  const fs::path host = to_host(path);
  if (!inside_root(host)) return fail_errno(EACCES);
  if (::mkdir(host.c_str(), 0755) != 0) return fail_errno();
  return {};
}

Result<std::string> HostSystem::full_path(std::string_view path) {
  if (path.empty()) return fail_errno(ENOENT);
  std::error_code ec;
  const std::string cwd = to_windows(fs::current_path(ec));
  if (ec) return fail_ec(ec);
  std::string abs;
  if (path.size() >= 4 && is_sep_char(path[0]) && is_sep_char(path[1]) && (path[2] == '?' || path[2] == '.') &&
      is_sep_char(path[3])) {
    return std::string(path);  // a device path is taken as it stands
  }
  if (path.size() >= 2 && is_sep_char(path[0]) && is_sep_char(path[1])) {
    return collapse(path, 2);  // a share: nothing to map
  } else if (path.size() >= 3 && path[1] == ':' && is_drive_letter(path[0]) && is_sep_char(path[2])) {
    abs = std::string(path);
  } else if (path.size() >= 2 && path[1] == ':' && is_drive_letter(path[0])) {
    // "C:x": relative to the working folder when it is on that drive, else to its root.
    const bool same_drive = (cwd[0] | 0x20) == (path[0] | 0x20);
    abs = same_drive ? cwd + "\\" + std::string(path.substr(2)) : std::string(path.substr(0, 2)) + "\\" + std::string(path.substr(2));
  } else if (is_sep_char(path[0])) {
    abs = cwd.substr(0, 2) + std::string(path);
  } else {
    abs = cwd + "\\" + std::string(path);
  }
  const std::string collapsed = collapse(abs, 3);
  // Existing names in the case they have on disk.
  std::string out = to_windows(to_host(collapsed));
  if (collapsed.size() > 3 && is_sep_char(collapsed.back()) && !is_sep_char(out.back())) out += '\\';
  return out;
}

Result<std::string> HostSystem::final_path(std::string_view path) {
  std::error_code ec;
  const fs::path real = fs::canonical(to_host(path), ec);
  if (ec) return fail_ec(ec);
  return to_windows(real);
}

Result<FileIdentity> HostSystem::identity(std::string_view path) {
  struct stat st {};
  if (::stat(to_host(path).c_str(), &st) != 0) return fail_errno();
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), 0};
}

}  // namespace os

namespace os {
namespace {

class HostFileReader : public FileReader {
 public:
  explicit HostFileReader(int fd) : fd_(fd) {}
  ~HostFileReader() override { ::close(fd_); }
  Result<std::uint64_t> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail_errno();
    return static_cast<std::uint64_t>(st.st_size);
  }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail_errno();
      return static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

class HeldDescriptor : public Held {
 public:
  explicit HeldDescriptor(int fd) : fd_(fd) {}
  ~HeldDescriptor() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

Result<DirEntry> HostSystem::entry_info(std::string_view path) {
  const fs::path host = to_host(path);
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return fail_errno();
  DirEntry entry;
  entry.name = host.filename().string();
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    entry.is_name_surrogate = true;
    entry.is_dir = ::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  } else if (S_ISDIR(st.st_mode)) {
    entry.is_dir = true;
  } else {
    entry.size = static_cast<std::uint64_t>(st.st_size);
  }
  return entry;
}

Result<std::unique_ptr<FileReader>> HostSystem::open_file(std::string_view path) {
  const int fd = ::open(to_host(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  Descriptor guard{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail_errno();
  if (!S_ISREG(st.st_mode)) return fail_errno(S_ISDIR(st.st_mode) ? EISDIR : EACCES);
  return std::make_unique<HostFileReader>(guard.release());
}

Status HostSystem::rename_file(std::string_view from, std::string_view to) {
  const fs::path source = to_host(from);
  const fs::path target = to_host(to);
  if (!inside_root(source) || !inside_root(target)) return fail_errno(EACCES);
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
  if (::rename(source.c_str(), target.c_str()) != 0) return fail_errno();
  host::forget_below(source.parent_path());
  host::forget_below(target.parent_path());
  return {};
}

// The stand-in has no sharing modes: the folder is the process user's alone (0700), and
// the copies are made exclusively and checked as the real backend does.
Result<std::unique_ptr<Held>> HostSystem::create_private_dir(std::string_view path) {
  const fs::path host = to_host(path);
  if (!inside_root(host)) return fail_errno(EACCES);
  if (!host::changed(host, host::Effect::Creates, [&] { return ::mkdir(host.c_str(), 0700) == 0; })) {
    return fail_errno();
  }
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  return std::make_unique<HeldDescriptor>(fd);
}

Status HostSystem::copy_held_file(std::string_view from, std::string_view to) { return copy_file(from, to); }

Result<std::unique_ptr<Held>> HostSystem::create_file_copy(std::string_view from, std::string_view to) {
  struct stat from_st {};
  const int in = open_copy_source(*this, from, from_st);
  if (in < 0) return fail_errno();
  const Descriptor in_guard{in};
  int out = -1;
  const host::InsideCheck inside = [this](const fs::path& target) { return inside_root(target); };
  // O_EXCL with O_CREAT never follows a link that stands at the name.
  if (!change_entry(*this, to, host::Effect::Creates, inside, [&](const fs::path& target) {
        out = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, from_st.st_mode & 0755);
        return out >= 0;
      })) {
    return fail_errno();
  }
  Descriptor out_guard{out};
  if (!copy_bytes(in, out, static_cast<std::uint64_t>(from_st.st_size))) return fail_errno();
  // A program open for writing cannot be started: held for reading only.
  const int reader = ::open(("/proc/self/fd/" + std::to_string(out)).c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) return fail_errno();
  if (::close(out_guard.release()) != 0) {
    const int error = errno;
    ::close(reader);
    return fail_errno(error);
  }
  return std::make_unique<HeldDescriptor>(reader);
}

namespace {

// A folder held by its descriptor; on the host the rules of access are the mode and owner.
class HostHeldDir : public HeldDir {
 public:
  HostHeldDir(int fd, bool inside) : fd_(fd), inside_(inside) {}
  ~HostHeldDir() override { ::close(fd_); }

  int fd() const { return fd_; }
  bool inside() const { return inside_; }

  Result<bool> others_may_write() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail_errno();
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return true;
    return (st.st_mode & 022) != 0;
  }
  Result<bool> is_private() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail_errno();
    return S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700 && st.st_uid == ::geteuid();
  }
  Status protect() override {
    if (!inside_) return fail_errno(EACCES);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail_errno();
    if (st.st_uid != ::geteuid() && ::fchown(fd_, ::geteuid(), ::getegid()) != 0) return fail_errno();
    if (::fchmod(fd_, 0755) != 0) return fail_errno();
    return {};
  }

 private:
  int fd_;
  bool inside_;
};

// Closes fd on a thread of its own, or here when no thread can be had.
void release_elsewhere(int fd) {
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

// Whether two open files hold the same bytes.
bool same_bytes(int a, int b) {
  std::vector<char> x(1 << 20), y(1 << 20);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(a, x.data(), x.size(), at);
    const ssize_t m = ::pread(b, y.data(), y.size(), at);
    if (n < 0 || m < 0 || n != m) return false;
    if (n == 0) return true;
    if (std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) != 0) return false;
    at += n;
  }
}

}  // namespace

Result<std::unique_ptr<HeldDir>> HostSystem::hold_dir(std::string_view path) {
  const fs::path host = to_host(path);
  // A link at the path fails with ELOOP, a file with ENOTDIR.
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  return std::make_unique<HostHeldDir>(fd, inside_root(host));
}

Result<std::unique_ptr<Held>> HostSystem::replace_with_copy(std::string_view from, std::string_view fresh,
                                                            std::string_view to, bool hold) {
  struct stat from_st {};
  const int in = open_copy_source(*this, from, from_st);
  if (in < 0) return fail_errno();
  const Descriptor in_guard{in};
  int out = -1;
  fs::path made;
  const host::InsideCheck inside = [this](const fs::path& target) { return inside_root(target); };
  // O_EXCL with O_CREAT never follows a link that stands at the name.
  if (!change_entry(*this, fresh, host::Effect::Creates, inside, [&](const fs::path& target) {
        out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, from_st.st_mode & 0755);
        made = target;
        return out >= 0;
      })) {
    return fail_errno();
  }
  Descriptor out_guard{out};
  const auto discard = [&](int error) {
    ::unlink(made.c_str());
    host::forget_below(made.parent_path());
    return fail_errno(error);
  };
  if (!copy_bytes(in, out, static_cast<std::uint64_t>(from_st.st_size))) return discard(errno);
  std::unique_ptr<Held> held;
  if (hold) {
    // The stand-in has no sharing modes: the file is kept open for reading, and its
    // bytes compared with the source's through that descriptor.
    const int reader = ::open(("/proc/self/fd/" + std::to_string(out)).c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0) return discard(errno);
    held = std::make_unique<HeldDescriptor>(reader);
    if (!same_bytes(in, reader)) return discard(EIO);
  }
  if (::close(out_guard.release()) != 0) return discard(errno);
  if (fresh == to) return held;  // made at its name
  // rename() replaces what stands at the name, a link as a link. The file replaced is
  // let go of on a thread of its own: its pages and blocks are freed when the last
  // reference goes, which for a large file takes a while.
  int replaced = -1;
  if (!change_entry(*this, to, host::Effect::Creates, inside, [&](const fs::path& target) {
        replaced = ::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        return ::rename(made.c_str(), target.c_str()) == 0;
      })) {
    const int error = errno;
    if (replaced >= 0) ::close(replaced);
    return discard(error);
  }
  if (replaced >= 0) release_elsewhere(replaced);
  host::changed(made, host::Effect::Removes, [] { return true; });  // the rename took it away
  return held;
}

Status HostSystem::overwrite_own_file(HeldDir& folder, std::string_view to, std::string_view from) {
  auto* held = dynamic_cast<HostHeldDir*>(&folder);
  const std::size_t slash = to.find_last_of("\\/");
  const std::string name(slash == std::string_view::npos ? to : to.substr(slash + 1));
  if (held == nullptr || !held->inside() || name.empty() || name == "." || name == "..") return fail_errno(EACCES);
  // Opened in the held folder by its name alone: a link at the name fails (ELOOP), and
  // O_NONBLOCK keeps a pipe planted there from blocking the open.
  const int out = ::openat(held->fd(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (out < 0) return fail_errno();
  Descriptor out_guard{out};
  struct stat to_st {};
  if (::fstat(out, &to_st) != 0) return fail_errno();
  const bool own = S_ISREG(to_st.st_mode) && to_st.st_nlink == 1 &&
                   (to_st.st_uid == 0 || to_st.st_uid == ::geteuid()) && (to_st.st_mode & 022) == 0;
  if (!own) return fail_errno(EPERM);
  // The file that `to` names, not another of the same name in the held folder.
  struct stat named {};
  if (::lstat(to_host(to).c_str(), &named) != 0) return fail_errno();
  if (named.st_dev != to_st.st_dev || named.st_ino != to_st.st_ino) return fail_errno(EXDEV);
  struct stat from_st {};
  const int in = open_copy_source(*this, from, from_st);
  if (in < 0) return fail_errno();
  const Descriptor in_guard{in};
  if (from_st.st_dev == to_st.st_dev && from_st.st_ino == to_st.st_ino) return fail_errno(EEXIST);
  const mode_t mode = from_st.st_mode & 0755;
  if ((to_st.st_mode & 07777) != mode && ::fchmod(out, mode) != 0) return fail_errno();
  // Written over the blocks it has, then cut to the new length: nothing is freed and
  // allocated again when the file keeps its size.
  if (!copy_bytes(in, out, static_cast<std::uint64_t>(from_st.st_size))) return fail_errno();
  if (::ftruncate(out, from_st.st_size) != 0) return fail_errno();
  if (::close(out_guard.release()) != 0) return fail_errno();
  return {};
}

std::string private_access_text() { return "mode 700"; }

std::uint64_t HostSystem::random_bits() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace os

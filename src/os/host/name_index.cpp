#include "os/host/name_index.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace os::host {
namespace {
namespace fs = std::filesystem;

constexpr std::size_t kMaxFolders = 4096;  // beyond this the index starts afresh

std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// What tells one state of a folder from another.
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};

  bool operator==(const Stamp& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

std::optional<Stamp> stamp_of(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_mtim};
}

struct Folder {
  Stamp stamp;
  std::unordered_map<std::string, std::string> names;  // folded -> the first entry seen so
};

std::mutex& lock() {
  static std::mutex m;
  return m;
}
std::unordered_map<std::string, Folder>& folders() {
  static std::unordered_map<std::string, Folder> f;
  return f;
}

// Reads dir's names; false when it cannot be read.
bool read_names(const fs::path& dir, Folder& folder) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  folder.names.clear();
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    folder.names.try_emplace(folded(name), name);
  }
  ::closedir(d);
  return true;
}

}  // namespace

std::optional<std::string> find_name(const fs::path& dir, std::string_view name) {
  const std::lock_guard guard(lock());
  const auto stamp = stamp_of(dir);
  if (!stamp) return std::nullopt;
  auto& all = folders();
  auto it = all.find(dir.native());
  if (it == all.end() || !(it->second.stamp == *stamp)) {
    if (all.size() >= kMaxFolders) all.clear();
    Folder folder;
    if (!read_names(dir, folder)) return std::nullopt;
    // Stamped as seen before the reading: a change during it shows as another stamp.
    folder.stamp = *stamp;
    it = all.insert_or_assign(dir.native(), std::move(folder)).first;
  }
  const auto found = it->second.names.find(folded(name));
  if (found == it->second.names.end()) return std::nullopt;
  return found->second;
}

void forget_below(const fs::path& path) {
  const std::lock_guard guard(lock());
  const std::string& top = path.native();
  std::erase_if(folders(), [&top](const auto& item) {
    const std::string& dir = item.first;
    return dir.starts_with(top) && (dir.size() == top.size() || dir[top.size()] == '/' || top.ends_with('/'));
  });
}

namespace detail {

ChangeScope::ChangeScope(const fs::path& path, Effect effect) : path_(path), effect_(effect) {
  lock().lock();
  const auto& all = folders();
  const auto it = all.find(path_.parent_path().native());
  if (it != all.end()) {
    const auto stamp = stamp_of(path_.parent_path());
    trusted_ = stamp && *stamp == it->second.stamp;
  }
}

ChangeScope::~ChangeScope() {
  const int saved_errno = errno;  // the change's own, for its caller
  auto& all = folders();
  const auto it = all.find(path_.parent_path().native());
  if (it != all.end()) {
    // Kept only when nothing else changed the folder and the change's outcome is known.
    bool keep = trusted_ && succeeded_;
    const auto stamp = keep ? stamp_of(path_.parent_path()) : std::nullopt;
    keep = keep && stamp.has_value();
    if (keep) {
      const std::string name = path_.filename().string();
      const std::string key = folded(name);
      if (effect_ == Effect::Creates) {
        it->second.names.try_emplace(key, name);
      } else if (const auto found = it->second.names.find(key);
                 found != it->second.names.end() && found->second == name) {
        keep = false;  // another entry of that folded name may remain: read afresh
      }
    }
    if (keep) {
      it->second.stamp = *stamp;
    } else {
      all.erase(it);
    }
  }
  lock().unlock();
  errno = saved_errno;
}

}  // namespace detail
}  // namespace os::host

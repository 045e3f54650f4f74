#include "os/host/name_index.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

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

// What tells one state of a folder from another: which folder, when its names last
// changed, and when it was itself last changed or moved.
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
  struct timespec ctime {};

  bool operator==(const Stamp& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

std::optional<Stamp> stamp_of(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
}

struct Folder {
  Stamp stamp;
  std::unordered_set<std::string> exact;
  std::unordered_map<std::string, std::string> names;  // folded -> the first entry seen so
  std::unordered_map<std::string, std::size_t> counts;  // folded -> how many entries fold so
  std::optional<bool> inside;                           // what InsideCheck said of it
};

std::unordered_map<std::string, Folder>& folders() {
  static std::unordered_map<std::string, Folder> f;
  return f;
}

// Reads dir's names; false when it cannot be read.
bool read_names(const fs::path& dir, Folder& folder) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  folder.names.clear();
  folder.exact.clear();
  folder.counts.clear();
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    folder.exact.emplace(name);
    std::string key = folded(name);
    ++folder.counts[key];
    folder.names.try_emplace(std::move(key), name);
  }
  ::closedir(d);
  return true;
}

// The index of dir (absolute) as it stands now, read afresh when it is not up to date;
// nothing when dir is no folder that can be read. Called with the lock held.
Folder* current(const std::string& dir) {
  const auto stamp = stamp_of(dir);
  if (!stamp) return nullptr;
  auto& all = folders();
  auto it = all.find(dir);
  if (it != all.end() && it->second.stamp == *stamp) return &it->second;
  if (all.size() >= kMaxFolders) all.clear();
  Folder folder;
  if (!read_names(dir, folder)) return nullptr;
  // Stamped as seen before the reading: a change during it shows as another stamp.
  folder.stamp = *stamp;
  return &all.insert_or_assign(dir, std::move(folder)).first->second;
}

std::string absolute_key(const fs::path& dir) {
  return dir.empty() ? fs::current_path().native() : fs::absolute(dir).native();
}

}  // namespace

std::optional<std::string> find_name(const fs::path& dir, std::string_view name) {
  const std::lock_guard guard(detail::index_lock());
  const Folder* folder = current(dir.native());
  if (folder == nullptr) return std::nullopt;
  const auto found = folder->names.find(folded(name));
  if (found == folder->names.end()) return std::nullopt;
  return found->second;
}

void forget_below(const fs::path& path) {
  const std::string top = absolute_key(path);
  const std::lock_guard guard(detail::index_lock());
  std::erase_if(folders(), [&top](const auto& item) {
    const std::string& dir = item.first;
    return dir.starts_with(top) && (dir.size() == top.size() || dir[top.size()] == '/' || top.ends_with('/'));
  });
}

namespace detail {

std::mutex& index_lock() {
  static std::mutex m;
  return m;
}

Change::Change(fs::path dir, std::string_view name, Effect effect, bool resolve, const InsideCheck* inside)
    : guard_(index_lock()), dir_(std::move(dir)), key_(absolute_key(dir_)), effect_(effect) {
  std::string actual(name);
  if (resolve) {
    if (Folder* folder = current(key_)) {
      trusted_ = found_ = true;
      if (!folder->exact.contains(actual)) {
        if (const auto found = folder->names.find(folded(name)); found != folder->names.end()) actual = found->second;
      }
      if (inside != nullptr && !folder->inside) folder->inside = (*inside)(dir_ / actual);
      allowed_ = folder->inside.value_or(true);
    } else if (inside != nullptr) {
      allowed_ = (*inside)(dir_ / actual);
    }
  } else if (const auto it = folders().find(key_); it != folders().end()) {
    const auto stamp = stamp_of(key_);
    trusted_ = stamp && *stamp == it->second.stamp;
  }
  target_ = dir_ / actual;
}

Change::~Change() {
  const int saved_errno = errno;  // the change's own, for its caller
  auto& all = folders();
  if (const auto it = all.find(key_); it != all.end()) {
    // Kept only when nothing else changed the folder and the change's outcome is known.
    bool keep = trusted_ && succeeded_;
    const auto stamp = keep ? stamp_of(key_) : std::nullopt;
    keep = keep && stamp.has_value();
    if (keep) {
      Folder& folder = it->second;
      const std::string name = target_.filename().string();
      const std::string key = folded(name);
      if (effect_ == Effect::Creates) {
        if (folder.exact.insert(name).second) {
          ++folder.counts[key];
          folder.names.try_emplace(key, name);
        }
      } else if (folder.exact.erase(name) != 0) {
        const auto count = folder.counts.find(key);
        if (count != folder.counts.end() && count->second > 1) {
          --count->second;
          // Another entry of that folded name remains: read afresh to find which.
          if (const auto found = folder.names.find(key); found != folder.names.end() && found->second == name) {
            keep = false;
          }
        } else {
          if (count != folder.counts.end()) folder.counts.erase(count);
          folder.names.erase(key);
        }
      }
    }
    if (keep) {
      it->second.stamp = *stamp;
    } else {
      all.erase(it);
    }
  }
  guard_.unlock();
  errno = saved_errno;
}

}  // namespace detail
}  // namespace os::host

// Case-insensitive name lookup for the stand-in, without reading a folder per lookup.
//
// For each folder looked into, the index keeps its names, exactly and by their
// ASCII-lower-cased form, with the folder's device, inode and modification time when
// they were read. The names are trusted while the folder still shows those; any other
// change to it (by another process, or by code that does not go through the index)
// moves its modification time and the folder is read afresh. Changes made through
// change_in() and changed() are folded into the index as they happen, so a program
// that creates many files in one folder reads that folder once.
//
// A change by someone else within the file system's timestamp granularity of the
// folder's last reading can go unseen; what is then missed is a name that differs from
// another only in case, made at that moment.
#pragma once

#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace os::host {

// The actual name of an entry of dir that matches name without regard to ASCII case;
// nothing when there is none. dir is absolute.
std::optional<std::string> find_name(const std::filesystem::path& dir, std::string_view name);

// Whether a change's target (a host path) may be changed at all. change_in asks it once
// per folder and keeps the answer while the folder's stamp, the time of its own last
// move included, stays the same.
using InsideCheck = std::function<bool(const std::filesystem::path& target)>;

// What a change does to its entry when it succeeds.
enum class Effect { Creates, Removes };

// Forgets every folder at or below path (absolute): for a removal of a whole tree.
void forget_below(const std::filesystem::path& path);

namespace detail {
std::mutex& index_lock();

// Holds the index for one change of one entry of a folder.
class Change {
 public:
  // resolve: find the entry's name in the folder (exactly, then in any ASCII case)
  // rather than take it as given. inside (with resolve only): see InsideCheck.
  Change(std::filesystem::path dir, std::string_view name, Effect effect, bool resolve,
         const InsideCheck* inside = nullptr);
  bool folder_found() const { return found_; }  // resolve: dir is a folder that could be read
  bool allowed() const { return allowed_; }
  ~Change();  // folds the change in, releases the index
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  const std::filesystem::path& target() const { return target_; }
  void succeeded() { succeeded_ = true; }

 private:
  std::unique_lock<std::mutex> guard_;  // first: held from the start, released however the scope ends
  std::filesystem::path dir_;
  std::string key_;  // dir_, absolute
  std::filesystem::path target_;
  Effect effect_;
  bool trusted_ = false;  // the index of dir_ was up to date just before the change
  bool found_ = false;
  bool allowed_ = true;
  bool succeeded_ = false;
};

// Runs change on the scope's target unless the scope refuses it (errno EACCES), and
// folds a success into the index.
template <class Fn>
bool run_allowed(Change& scope, Fn& change) {
  if (!scope.allowed()) {
    errno = EACCES;
    return false;
  }
  const bool ok = change(scope.target());
  if (ok) scope.succeeded();
  return ok;
}
}  // namespace detail

// Runs change(target) on the entry name of dir (a host folder, absolute or relative to
// the working folder), name looked up as find_name does, and folds its outcome into
// the index: one look at the folder before and one after. change returns whether it
// succeeded; errno is as it left it. Changes go one at a time.
// A target that inside refuses is not changed: the result is false with errno EACCES.
template <class Fn>
bool change_in(const std::filesystem::path& dir, std::string_view name, Effect effect, const InsideCheck& inside,
               Fn&& change) {
  detail::Change scope(dir, name, effect, true, &inside);
  return detail::run_allowed(scope, change);
}

// change_in, but only when dir is a folder that can be read; nothing, without running
// change, otherwise.
template <class Fn>
std::optional<bool> change_in_folder(const std::filesystem::path& dir, std::string_view name, Effect effect,
                                     const InsideCheck& inside, Fn&& change) {
  detail::Change scope(dir, name, effect, true, &inside);
  if (!scope.folder_found()) return std::nullopt;
  return detail::run_allowed(scope, change);
}

// The same for an entry whose host path is already resolved.
template <class Fn>
bool changed(const std::filesystem::path& path, Effect effect, Fn&& change) {
  detail::Change scope(path.parent_path(), path.filename().native(), effect, false);
  const bool ok = change();
  if (ok) scope.succeeded();
  return ok;
}

}  // namespace os::host

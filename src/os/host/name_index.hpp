// Case-insensitive name lookup for the stand-in, without reading a folder per lookup.
//
// For each folder looked into, the index keeps its names by their ASCII-lower-cased
// form, with the folder's device, inode and modification time when they were read. The
// names are trusted while the folder still shows those; any other change to it (by
// another process, or by code that does not go through the index) moves its
// modification time and the folder is read afresh. Changes made through changed() are
// folded into the index as they happen, so a program that creates many files in one
// folder reads that folder once.
//
// A change by someone else within the file system's timestamp granularity of the
// folder's last reading can go unseen; what is then missed is a name that differs from
// another only in case, made at that moment.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace os::host {

// The actual name of an entry of dir that matches name without regard to ASCII case;
// nothing when there is none. dir is absolute.
std::optional<std::string> find_name(const std::filesystem::path& dir, std::string_view name);

// What a change does to the entry at its path when it succeeds.
enum class Effect { Creates, Removes };

// Runs change, which returns whether it succeeded in making or removing the entry at
// path (an absolute path), and folds its outcome into the index of path's folder.
// Changes go one at a time. errno is as the change left it.
template <class Change>
bool changed(const std::filesystem::path& path, Effect effect, Change&& change);

// Forgets every folder at or below path (absolute): for a removal of a whole tree.
void forget_below(const std::filesystem::path& path);

namespace detail {
class ChangeScope {
 public:
  ChangeScope(const std::filesystem::path& path, Effect effect);  // takes the lock, notes the folder
  ~ChangeScope();                                                  // folds the change in, releases
  ChangeScope(const ChangeScope&) = delete;
  ChangeScope& operator=(const ChangeScope&) = delete;
  void succeeded() { succeeded_ = true; }

 private:
  const std::filesystem::path& path_;
  Effect effect_;
  bool trusted_ = false;
  bool succeeded_ = false;
};
}  // namespace detail

template <class Change>
bool changed(const std::filesystem::path& path, Effect effect, Change&& change) {
  detail::ChangeScope scope(path, effect);
  const bool ok = change();
  if (ok) scope.succeeded();
  return ok;
}

}  // namespace os::host

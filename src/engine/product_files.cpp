#include "engine/product_files.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/constants.hpp"
#include "engine/locations.hpp"
#include "engine/payload.hpp"
#include "engine/protected_places.hpp"
#include "engine/zip_reader.hpp"
#include "os/processors.hpp"

namespace engine {
namespace {

using namespace std::chrono_literals;

constexpr int kRemoveAttempts = 15;
constexpr auto kRemovePause = 400ms;
constexpr std::size_t kReadPiece = 1 << 20;
// What one thread checks of a file at a time.
constexpr std::uint64_t kPieceSize = 8u << 20;

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = lower_ascii(c);
  return out;
}

// Runs piece(offset, length, buffer) over [0, size) in pieces, several threads at a
// time for a large file; false when any piece fails. The pieces' results are the
// caller's, by their index.
template <class Fn>
bool for_each_piece(std::uint64_t size, Fn&& piece) {
  const std::uint64_t pieces = std::max<std::uint64_t>(1, (size + kPieceSize - 1) / kPieceSize);
  const std::size_t threads = static_cast<std::size_t>(std::min<std::uint64_t>(pieces, os::usable_processors()));
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(kReadPiece);
    for (std::uint64_t i; !failed.load() && (i = next.fetch_add(1)) < pieces;) {
      const std::uint64_t at = i * kPieceSize;
      if (!piece(i, at, std::min<std::uint64_t>(kPieceSize, size - at), std::span(buffer.get(), kReadPiece))) {
        failed.store(true);
      }
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads there are share the pieces
    }
  }
  work();
  for (auto& helper : helpers) helper.join();
  return !failed.load();
}

// Reads length bytes at offset in runs of at most a buffer, handing each run on.
template <class Fn>
bool read_range(os::FileReader& file, std::uint64_t offset, std::uint64_t length, std::span<std::byte> buffer,
                Fn&& take) {
  for (std::uint64_t done = 0; done < length;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
    const auto n = file.read_at(offset + done, buffer.first(want));
    if (!n || *n != want) return false;
    take(buffer.first(want), done);
    done += want;
  }
  return true;
}

// The CRC-32 of a file's first size bytes; nothing when it cannot be read or is shorter.
// One pass: reading the file from the cache costs more than the CRC, and more threads do
// not read it faster.
std::optional<std::uint32_t> crc_of(os::FileReader& file, std::uint64_t size) {
  const auto buffer = std::make_unique_for_overwrite<std::byte[]>(kReadPiece);
  std::uint32_t crc = 0;
  const bool read = read_range(file, 0, size, std::span(buffer.get(), kReadPiece), [&](std::span<std::byte> bytes, std::uint64_t) {
    crc = zip::crc32(crc, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  });
  if (!read) return std::nullopt;
  return crc;
}

// Whether two files hold the same first size bytes.
bool same_bytes(os::FileReader& a, os::FileReader& b, std::uint64_t size) {
  return for_each_piece(size, [&](std::uint64_t, std::uint64_t at, std::uint64_t length, std::span<std::byte> buffer) {
    const auto other = std::make_unique_for_overwrite<std::byte[]>(buffer.size());
    bool same = true;
    const bool read = read_range(a, at, length, buffer, [&](std::span<std::byte> bytes, std::uint64_t done) {
      const auto m = b.read_at(at + done, {other.get(), bytes.size()});
      same = same && m && *m == bytes.size() && std::equal(bytes.begin(), bytes.end(), other.get());
    });
    return read && same;
  });
}

// Whether path holds the bytes of original; with listed_size, only when original has that size.
bool same_content_as(os::System& sys, const std::string& original, const std::string& path,
                     std::optional<std::uint64_t> listed_size) {
  auto self = sys.open_file(original);
  if (!self) return false;
  const auto size = (*self)->size();
  if (!size || (listed_size && *size != *listed_size)) return false;
  auto file = sys.open_file(path);
  if (!file) return false;
  const auto file_size = (*file)->size();
  return file_size && *file_size == *size && same_bytes(**self, **file, *size);
}

}  // namespace

std::string ProductFiles::key_of(std::string_view relative) {
  std::string key;
  for (const auto part : path_components(relative)) {
    if (!key.empty()) key += '\\';
    key += lowered(part);
  }
  return key;
}

ProductFiles::ProductFiles(std::span<const std::uint8_t> archive, std::string self) : self_(std::move(self)) {
  if (const auto zip = zip::Archive::open(archive)) {
    for (const auto& entry : zip->entries()) {
      // What the unpacking writes below its folder; other names are passed over there.
      if (!zip::is_enclosed(entry.name)) continue;
      const std::string key = key_of(entry.name);
      if (key.empty()) continue;
      const auto parts = path_components(key);
      std::string parent;
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        parent += (parent.empty() ? "" : "\\") + std::string(parts[i]);
        folders_.insert(parent);
      }
      if (zip::is_folder_name(entry.name)) {
        folders_.insert(key);
      } else {
        files_.insert_or_assign(key, Expected{entry.size, entry.crc32});
      }
    }
  }
}

ProductFiles ProductFiles::embedded(os::System& sys) {
  return ProductFiles(embedded_payload(), sys.current_exe().value_or(""));
}

bool ProductFiles::names_file(std::string_view key) const {
  return key == product::kUninstallerCopy || files_.contains(key);
}

bool ProductFiles::is_product_file(os::System& sys, const std::string& key, const std::string& path,
                                   std::uint64_t listed_size) {
  if (const auto it = verdicts_.find(path); it != verdicts_.end()) return it->second;
  bool verdict = false;
  if (key == product::kUninstallerCopy) {
    verdict = is_uninstaller(sys, path, listed_size);
  } else if (const auto it = files_.find(key); it != files_.end() && it->second.size == listed_size) {
    if (auto file = sys.open_file(path)) {
      const auto size = (*file)->size();
      verdict = size && *size == it->second.size && crc_of(**file, *size) == it->second.crc;
    }
  }
  verdicts_.emplace(path, verdict);
  return verdict;
}

bool ProductFiles::is_uninstaller(os::System& sys, const std::string& path, std::uint64_t listed_size) {
  if (self_.empty()) return false;
  return same_content_as(sys, self_, path, listed_size);
}

bool same_content(os::System& sys, const std::string& original, const std::string& path) {
  return same_content_as(sys, original, path, std::nullopt);
}

namespace {

// One pass over an install folder's tree; links are never entered, and only folders
// the archive names are gone into.
class Walk {
 public:
  enum class Mode {
    Check,    // stop at the first entry that is not the product's
    Remove,   // delete the product's files and links, then its emptied folders
    Collect,  // note the product's files, links and folders, change nothing
    Unlink,   // delete only the links that stand where the product's files or folders belong
  };

  Walk(os::System& sys, ProductFiles& files, Mode mode) : sys_(sys), files_(files), mode_(mode) {}

  void run(std::string_view folder) {
    visit(std::string(folder), "");
    if (mode_ == Mode::Remove) {
      for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) (void)sys_.remove_empty_dir(*it);
    }
  }

  bool foreign() const { return foreign_; }
  bool removed_any() const { return removed_any_; }
  const std::vector<std::string>& stayed() const { return stayed_; }
  const std::vector<std::string>& folders() const { return folders_; }  // outer first

 private:
  void visit(const std::string& dir, const std::string& prefix) {
    const auto entries = sys_.list(dir);
    if (!entries) {
      foreign_ = true;
      return;
    }
    for (const auto& entry : *entries) {
      if (mode_ == Mode::Check && foreign_) return;
      if (!entry) {
        foreign_ = true;
        continue;
      }
      const std::string key = prefix + lowered(entry->name);
      const std::string path = join(dir, entry->name);
      if (entry->is_name_surrogate) {
        foreign_ = true;
        if (files_.names_file(key) || files_.names_folder(key)) {
          // Where a product file or folder belongs: the link itself goes, not what it names.
          if (mode_ == Mode::Remove || mode_ == Mode::Unlink) note(sys_.remove_tree(path).has_value(), path);
          if (mode_ == Mode::Collect) stayed_.push_back(path);
        }
      } else if (entry->is_dir) {
        if (!files_.names_folder(key)) {
          foreign_ = true;
          continue;
        }
        folders_.push_back(path);
        visit(path, key + "\\");
      } else if (mode_ == Mode::Unlink) {
        // Files are left to the copy, which replaces them: nothing of theirs is read.
      } else if (files_.names_file(key) && files_.is_product_file(sys_, key, path, entry->size)) {
        if (mode_ == Mode::Remove) note(sys_.remove_file(path).has_value(), path);
        if (mode_ == Mode::Collect) stayed_.push_back(path);
      } else {
        foreign_ = true;
      }
    }
  }

  void note(bool removed, const std::string& path) {
    if (removed) {
      removed_any_ = true;
    } else {
      stayed_.push_back(path);
    }
  }

  os::System& sys_;
  ProductFiles& files_;
  Mode mode_;
  bool foreign_ = false;
  bool removed_any_ = false;
  std::vector<std::string> stayed_;
  std::vector<std::string> folders_;
};

}  // namespace

bool removes_whole(os::System& sys, std::string_view folder, ProductFiles& files) {
  const auto self = sys.entry_info(folder);
  if (self && self->is_name_surrogate) return false;
  if (is_protected_location(sys, folder)) return false;
  Walk walk(sys, files, Walk::Mode::Check);
  walk.run(folder);
  return !walk.foreign();
}

std::vector<std::string> remove_product_files(os::System& sys, std::string_view folder, ProductFiles& files) {
  Walk walk(sys, files, Walk::Mode::Remove);
  walk.run(folder);
  return walk.stayed();
}

std::vector<std::string> remove_links_at_product_names(os::System& sys, std::string_view folder,
                                                      ProductFiles& files) {
  Walk walk(sys, files, Walk::Mode::Unlink);
  walk.run(folder);
  return walk.stayed();
}

void remove_install_folder(os::System& sys, std::string_view folder, ProductFiles& files) {
  const bool whole = removes_whole(sys, folder, files);
  bool gone = false;
  bool removed_any = false;
  for (int attempt = 0; attempt < kRemoveAttempts && !gone; ++attempt) {
    if (whole) {
      if (!sys.stat(folder)) return;
      (void)sys.remove_tree(folder);
      gone = !sys.stat(folder);
    } else {
      Walk walk(sys, files, Walk::Mode::Remove);
      walk.run(folder);
      removed_any = removed_any || walk.removed_any();
      gone = walk.stayed().empty();
    }
    if (!gone) sys.sleep(kRemovePause);
  }
  if (gone) {
    // A folder of the user's choosing that this left empty goes too; a protected place never.
    if (!whole && removed_any && !is_protected_location(sys, folder)) (void)sys.remove_empty_dir(folder);
    return;
  }
  // What stays now goes when the machine next starts: the product's files and links,
  // then the folders that hold them, deepest first; the install folder last when all
  // of it is the product's.
  Walk left(sys, files, Walk::Mode::Collect);
  left.run(folder);
  for (const auto& path : left.stayed()) (void)sys.delete_at_restart(path);
  const auto& folders = left.folders();
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const bool holds_stayed = std::any_of(left.stayed().begin(), left.stayed().end(), [&](const std::string& p) {
      return p.size() > it->size() && p.starts_with(*it) && (p[it->size()] == '\\' || p[it->size()] == '/');
    });
    if (whole || holds_stayed) (void)sys.delete_at_restart(*it);
  }
  if (whole) (void)sys.delete_at_restart(folder);
}

}  // namespace engine

// What the product put into an install folder, told apart from what it did not: a file
// is the product's only when both its name and its content are. Removal deletes only
// such files, goes into no link, and deletes a folder whole only when all of it is the
// product's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/system.hpp"

namespace engine {

// The product's files by their name below the install folder: each payload entry with
// the size and CRC-32 that the archive's directory gives it, the folders the archive
// names (its folder entries and the folders its files lie in), and the uninstaller
// copy, whose bytes are those of the program at `self`.
class ProductFiles {
 public:
  ProductFiles(std::span<const std::uint8_t> archive, std::string self);
  // The embedded archive and the running program.
  static ProductFiles embedded(os::System& sys);

  // Keys: the name below the install folder, backslash-separated, ASCII letters lower-cased.
  static std::string key_of(std::string_view relative);
  bool names_folder(std::string_view key) const { return folders_.contains(std::string(key)); }
  bool names_file(std::string_view key) const;

  // Whether the file at path, listed with that size under that key, is the product's:
  // the sizes first, the content read only when they agree. A verdict is kept for the
  // path, so a removal that tries again does not read the file again.
  bool is_product_file(os::System& sys, const std::string& key, const std::string& path, std::uint64_t listed_size);

 private:
  struct Expected {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
  };
  bool is_uninstaller(os::System& sys, const std::string& path, std::uint64_t listed_size);

  std::map<std::string, Expected, std::less<>> files_;
  std::set<std::string, std::less<>> folders_;
  std::string self_;
  std::map<std::string, bool> verdicts_;
};

// Whether the file at path holds exactly the bytes of the file at original, read piece by
// piece; false when either cannot be read or the sizes differ.
bool same_content(os::System& sys, const std::string& original, const std::string& path);

// Whether removal may delete the folder whole: it is not a protected place, it is no
// link itself, and every entry of its whole tree is a product file or a folder the
// archive names, with no link anywhere in it.
bool removes_whole(os::System& sys, std::string_view folder, ProductFiles& files);

// One pass over folder without entering any link: deletes each product file, each
// link that stands where a product file or folder belongs (the link itself), then the
// product's folders that this leaves empty, deepest first; never folder itself.
// Returns what stayed: the product files and links that could not be deleted.
std::vector<std::string> remove_product_files(os::System& sys, std::string_view folder, ProductFiles& files);

// The same pass, deleting only the links that stand where a product file or folder
// belongs (each as a link); files and folders stay. Returns the links that stayed.
std::vector<std::string> remove_links_at_product_names(os::System& sys, std::string_view folder,
                                                      ProductFiles& files);

// Removes an install folder: whole when removes_whole allows it, otherwise its product
// files; up to 15 attempts 400 ms apart while something of the product's stays. What
// still stays then is deleted at the next start of the machine, with its folders.
void remove_install_folder(os::System& sys, std::string_view folder, ProductFiles& files);

}  // namespace engine

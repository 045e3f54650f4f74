#include "engine/protected_places.hpp"

#include <algorithm>
#include <set>

#include "engine/constants.hpp"
#include "engine/locations.hpp"
#include "engine/payload.hpp"
#include "engine/zip_reader.hpp"

namespace engine {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool is_absolute(std::string_view p) {
  if (p.size() >= 3 && p[1] == ':' && is_sep(p[2])) return true;
  return p.size() >= 2 && is_sep(p[0]) && is_sep(p[1]);
}

// The path's parent as normalised text, or empty at a root.
std::string normalized_parent(const std::string& normalized) {
  const auto cut = normalized.rfind('\\');
  if (cut == std::string::npos) return {};
  std::string parent = normalized.substr(0, cut);
  if (parent.size() == 2 && parent[1] == ':') parent += '\\';
  if (parent == normalized) return {};
  return parent;
}

}  // namespace

std::string normalize_for_compare(std::string_view path) {
  // The long-path forms name the same places: "\\?\C:\x" is "C:\x", "\\?\UNC\s\x" is "\\s\x".
  std::string unprefixed;
  if (path.size() >= 4 && is_sep(path[0]) && is_sep(path[1]) && (path[2] == '?' || path[2] == '.') &&
      is_sep(path[3])) {
    const std::string_view rest = path.substr(4);
    if (rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") && is_sep(rest[3])) {
      unprefixed.assign(2, '\\');  // a share: two backslashes, then the rest
      unprefixed.append(rest.substr(4));
    } else {
      unprefixed = std::string(rest);
    }
    path = unprefixed;
  }
  std::string prefix;
  std::string_view rest = path;
  std::size_t fixed = 0;  // components of a share root that ".." cannot leave
  if (path.size() >= 2 && path[1] == ':') {
    prefix = std::string(path.substr(0, 2)) + "\\";
    rest = path.substr(2);
  } else if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
    prefix = "\\\\";
    rest = path.substr(2);
    fixed = 2;
  } else if (!path.empty() && is_sep(path[0])) {
    prefix = "\\";
  }
  std::vector<std::string_view> parts;
  for (const auto part : path_components(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (parts.size() > fixed) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out = prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_protected_location(os::System& sys, std::string_view location) {
  const std::string loc = normalize_for_compare(location);
  if (!is_absolute(loc)) return true;
  // Drive root ("c:\") or share root ("\\server\share").
  if (loc.size() <= 3 && loc.size() >= 2 && loc[1] == ':') return true;
  if (loc.starts_with("\\\\") && path_components(loc).size() <= 2) return true;

  const auto same = [&](std::string_view other) { return !other.empty() && loc == normalize_for_compare(other); };
  const auto within = [&](std::string_view other) {
    if (other.empty()) return false;
    const std::string base = normalize_for_compare(other);
    return loc == base || loc.starts_with(base.ends_with('\\') ? base : base + "\\");
  };

  const std::string windows = env_base(sys, "SystemRoot", env_base(sys, "windir", "C:\\Windows"));
  if (within(windows)) return true;
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    if (auto v = sys.env(var); v && same(*v)) return true;
  }
  if (same(program_files_base(sys)) || same(program_data_base(sys)) || same(public_base(sys))) return true;

  const std::string users = normalize_for_compare(profiles_folder(sys));
  if (loc == users) return true;
  const std::string public_profile = normalize_for_compare(public_base(sys));
  const std::string parent = normalized_parent(loc);
  if (!parent.empty() && parent == users) return true;  // a profile folder
  // A profile's (or the public profile's) desktop, documents or downloads.
  const std::string leaf = loc.substr(loc.rfind('\\') + 1);
  if (leaf == "desktop" || leaf == "documents" || leaf == "downloads") {
    if (parent == public_profile || normalized_parent(parent) == users) return true;
  }
  for (const auto which : {os::UserFolder::Profile, os::UserFolder::Desktop, os::UserFolder::Documents,
                           os::UserFolder::Downloads}) {
    if (auto folder = sys.user_folder(which); folder && same(*folder)) return true;
  }
  if (auto profile = sys.env("USERPROFILE"); profile && same(*profile)) return true;
  return false;
}

std::vector<std::string> product_file_names() {
  std::vector<std::string> names;
  for (auto& name : payload_entry_names(embedded_payload())) {
    // What unpacks below the folder as a file.
    if (zip::is_enclosed(name) && !zip::is_folder_name(name)) names.push_back(std::move(name));
  }
  names.emplace_back(product::kUninstallerCopy);
  return names;
}

void remove_product_files(os::System& sys, std::string_view folder, std::span<const std::string> files) {
  std::set<std::string, std::greater<>> parents;  // deepest first
  for (const auto& name : files) {
    (void)sys.remove_file(join(folder, name));
    const auto parts = path_components(name);
    std::string rel;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      rel = rel.empty() ? std::string(parts[i]) : rel + "\\" + std::string(parts[i]);
      parents.insert(rel);
    }
  }
  for (const auto& rel : parents) (void)sys.remove_empty_dir(join(folder, rel));
}

bool product_files_remain(os::System& sys, std::string_view folder, std::span<const std::string> files) {
  return std::any_of(files.begin(), files.end(),
                     [&](const std::string& name) { return sys.stat(join(folder, name)).has_value(); });
}

}  // namespace engine

#include "engine/protected_places.hpp"

#include <algorithm>
#include <map>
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

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = lower_ascii(c);
  return out;
}

bool is_root(const std::string& normalized) {
  if (normalized.size() <= 3 && normalized.size() >= 2 && normalized[1] == ':') return true;
  return normalized.starts_with("\\\\") && path_components(normalized).size() <= 2;
}

// The places whose removal would take the user's or the system's files: each as
// written and as resolved, with every folder above it, and what each is on disk.
class ProtectedPlaces {
 public:
  explicit ProtectedPlaces(os::System& sys) : sys_(sys) {
    windows_ = add(env_base(sys, "SystemRoot", env_base(sys, "windir", "C:\\Windows")));
    for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "USERPROFILE"}) {
      if (auto v = sys.env(var)) add(*v);
    }
    add(program_files_base(sys));
    add(program_data_base(sys));
    public_ = add(public_base(sys));
    users_ = add(profiles_folder(sys));
    if (auto temp = sys.temp_dir()) add(*temp);
    for (const auto which : {os::UserFolder::Profile, os::UserFolder::Desktop, os::UserFolder::Documents,
                             os::UserFolder::Downloads}) {
      if (auto folder = sys.user_folder(which)) add(*folder);
    }
    for (const auto& folder : sys.known_folders()) add(folder);
    // Every profile, each folder at its top, and AppData's three.
    for (const auto& profile : folders_in(profiles_folder(sys))) {
      add(profile);
      for (const auto& first : folders_in(profile)) add(first);
      for (const char* sub : {"AppData\\Roaming", "AppData\\Local", "AppData\\LocalLow"}) add(join(profile, sub));
    }
    for (const auto& first : folders_in(public_base(sys))) add(first);
  }

  bool cover(std::string_view location) {
    if (!is_absolute(location)) return true;  // "C:x" and "\x" lean on the working folder
    const auto full = sys_.full_path(location);
    if (!full) return true;
    std::vector<std::string> forms = {normalize_for_compare(*full)};
    const auto real = sys_.final_path(*full);
    if (real) forms.push_back(normalize_for_compare(*real));
    for (const auto& form : forms) {
      if (!is_absolute(form) || is_root(form) || texts_.contains(form)) return true;
      for (const auto& windows : windows_) {
        if (form.starts_with(windows + "\\")) return true;
      }
      // By name, for places that are not there yet: a profile, a folder at the top of
      // a profile or of the public profile, AppData's three.
      const std::string parent = normalized_parent(form);
      const std::string grandparent = parent.empty() ? std::string() : normalized_parent(parent);
      if (among(users_, parent) || among(users_, grandparent) || among(public_, parent)) return true;
      const std::string leaf = form.substr(form.rfind('\\') + 1);
      const std::string parent_leaf = parent.substr(parent.rfind('\\') + 1);
      if (parent_leaf == "appdata" && (leaf == "roaming" || leaf == "local" || leaf == "locallow") &&
          !grandparent.empty() && among(users_, normalized_parent(grandparent))) {
        return true;
      }
    }
    // What the folder is on disk, against each place of the same name: another spelling
    // of a place (a share of a local folder, a second mount of a volume) is the place.
    if (real) {
      if (const auto id = sys_.identity(*real)) {
        const std::string leaf = lowered(file_name(normalize_for_compare(*real)));
        const auto [first, last] = by_leaf_.equal_range(leaf);
        for (auto it = first; it != last; ++it) {
          if (const auto other = sys_.identity(it->second); other && *other == *id) return true;
        }
      }
    }
    return false;
  }

 private:
  static bool among(const std::vector<std::string>& set, const std::string& p) {
    return !p.empty() && std::find(set.begin(), set.end(), p) != set.end();
  }

  // Adds the place as written and with its links resolved, each with the folders above
  // it, and what the place is on disk; returns both normalised forms. The system's own
  // places come as full paths already.
  std::vector<std::string> add(std::string_view place) {
    std::vector<std::string> forms;
    if (place.empty() || !is_absolute(place)) return forms;
    forms.push_back(normalize_for_compare(place));
    if (auto real = sys_.final_path(place)) forms.push_back(normalize_for_compare(*real));
    for (const std::string& form : forms) {
      for (std::string n = form; !n.empty(); n = normalized_parent(n)) {
        if (!texts_.insert(n).second) break;  // the folders above it are in already
        by_leaf_.emplace(std::string(file_name(n)), n);
      }
    }
    return forms;
  }

  std::vector<std::string> folders_in(const std::string& dir) {
    std::vector<std::string> out;
    if (const auto entries = sys_.list(dir)) {
      for (const auto& entry : *entries) {
        if (entry && entry->is_dir) out.push_back(join(dir, entry->name));
      }
    }
    return out;
  }

  os::System& sys_;
  std::set<std::string> texts_;                    // each place and every folder above it
  std::multimap<std::string, std::string> by_leaf_;  // the same, by last name
  std::vector<std::string> windows_, users_, public_;
};

}  // namespace

bool is_protected_location(os::System& sys, std::string_view location) {
  return ProtectedPlaces(sys).cover(location);
}

}  // namespace engine

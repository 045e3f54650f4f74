/*
 * Builds the paths the engine uses from a few bases and the product constants, following Windows
 * path rules without touching the file system. join adds one backslash only where needed.
 * parent_folder, file_name and path_components split paths on either slash kind and keep drive and
 * UNC roots whole through root_length. Bases come from environment variables with fixed fallbacks,
 * or from the system's temp and roaming folders, whose errors are passed on. random_hex gives
 * sixteen hex digits for temporary names.
 */
#include "engine/locations.hpp"

#include "engine/constants.hpp"

namespace engine {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
// Only a letter and a colon, like "C:"; join adds no separator after it, so "C:" and "x" give the
// drive-relative "C:x".
bool is_bare_drive(std::string_view p) {
  return p.size() == 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// Length of the root prefix: "C:\", "C:", "\", "\\server\share\", or 0.
std::size_t root_length(std::string_view p) {
  // "C:\x" gives 3 and "C:x" gives 2; the character before the colon is not checked here.
  if (p.size() >= 2 && p[1] == ':') return (p.size() >= 3 && is_separator(p[2])) ? 3 : 2;
  // UNC form: two components after the leading pair are taken, so "\\srv\share\a" gives 12, the
  // length up to and including "share\"; "\\srv" gives its whole length.
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    std::size_t i = 2, parts = 0;
    while (i < p.size() && parts < 2) {
      while (i < p.size() && !is_separator(p[i])) ++i;
      ++parts;
      if (i < p.size()) ++i;
    }
    return i;
  }
  // A single leading separator, as in "\x", is a root of length 1.
  if (!p.empty() && is_separator(p[0])) return 1;
  return 0;
}

}  // namespace

std::string join(std::string_view base, std::string_view rel) {
  std::string out(base);
  // join("C:\dir", "a") gives "C:\dir\a", while join("C:\", "a") adds nothing; an empty base
  // returns rel unchanged.
  if (!base.empty() && !is_separator(base.back()) && !is_bare_drive(base)) out += '\\';
  out += rel;
  return out;
}

std::optional<std::string> parent_folder(std::string_view path) {
  const std::size_t root = root_length(path);
  std::size_t end = path.size();
  while (end > root && is_separator(path[end - 1])) --end;  // trailing separators
  // A path that is only its root, like "C:\" or "\\srv\share\", has no parent.
  if (end <= root) return std::nullopt;                     // a root has no parent
  while (end > root && !is_separator(path[end - 1])) --end;  // the last component
  while (end > root && is_separator(path[end - 1])) --end;
  // Reached only when the root is empty, that is, for a relative single name such as "a" or "a\".
  if (end == 0) return std::nullopt;  // a bare name
  // Trace "C:\a\b\": the trailing separator, then "b", then the separator before it go, leaving
  // "C:\a"; "C:\a" itself gives "C:\".
  return std::string(path.substr(0, end));
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    std::size_t j = i;
    while (j < path.size() && !is_separator(path[j])) ++j;
    // Empty pieces from repeated separators are skipped: "\\a//b\" gives {"a", "b"}; a drive such
    // as "C:" comes out as a component of its own.
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j;
  }
  return parts;
}

std::string_view file_name(std::string_view path) {
  const std::size_t root = root_length(path);
  std::size_t start = path.size();
  while (start > root && !is_separator(path[start - 1])) --start;
  // The root guard keeps "C:\" from yielding part of its root: it gives "", and "C:x" gives "x"; a
  // trailing separator also gives "".
  return path.substr(start);
}

bool is_folder(os::System& sys, std::string_view path) {
  const auto kind = sys.stat(path);
  // A failed stat counts as not a folder, so a missing path gives false rather than an error.
  return kind && *kind == os::FileKind::Directory;
}

bool is_file(os::System& sys, std::string_view path) {
  const auto kind = sys.stat(path);
  return kind && *kind == os::FileKind::File;
}

std::string env_base(os::System& sys, std::string_view var, std::string_view fallback) {
  // An unset variable falls back to the fixed default.
  if (auto value = sys.env(var)) return *value;
  return std::string(fallback);
}

std::string program_files_base(os::System& sys) {
  return env_base(sys, product::kProgramFilesVar, product::kProgramFilesFallback);
}
std::string program_data_base(os::System& sys) {
  return env_base(sys, product::kProgramDataVar, product::kProgramDataFallback);
}
std::string public_base(os::System& sys) {
  return env_base(sys, product::kPublicVar, product::kPublicFallback);
}
std::string profiles_folder(os::System& sys) {
  if (auto drive = sys.env(product::kSystemDriveVar)) return *drive + std::string(product::kProfilesSuffix);
  return std::string(product::kProfilesFallback);
}

std::string default_install_dir(os::System& sys) { return join(program_files_base(sys), product::kDisplayName); }
std::string client_program(std::string_view dir) { return join(dir, product::kClientProgram); }
std::string service_program(std::string_view dir) { return join(dir, product::kServiceProgram); }
std::string uninstaller_copy(std::string_view dir) { return join(dir, product::kUninstallerCopy); }

os::Result<std::string> payload_folder(os::System& sys) {
  auto base = sys.temp_dir();
  if (!base) return std::unexpected(base.error());
  return join(*base, product::kPayloadFolderName);
}
os::Result<std::string> relocated_uninstaller(os::System& sys) {
  auto base = sys.temp_dir();
  if (!base) return std::unexpected(base.error());
  return join(*base, product::kRelocatedUninstaller);
}

std::string start_menu_folder(os::System& sys) { return join(program_data_base(sys), product::kStartMenuProgramsPath); }
std::string start_menu_shortcut(os::System& sys) { return join(start_menu_folder(sys), product::kShortcutFileName); }
std::string public_desktop_folder(os::System& sys) { return join(public_base(sys), product::kPublicDesktopPath); }
std::string desktop_shortcut(os::System& sys) { return join(public_desktop_folder(sys), product::kShortcutFileName); }

os::Result<std::string> current_user_data_folder(os::System& sys) {
  auto base = sys.roaming_app_data();
  if (!base) return std::unexpected(base.error());
  return join(*base, product::kDataFolderName);
}
std::string profile_data_folder(std::string_view profile) { return join(profile, product::kProfileDataPath); }
std::string machine_data_folder(os::System& sys) { return join(program_data_base(sys), product::kDataFolderName); }

std::string random_hex(os::System& sys) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t bits = sys.random_bits();
  std::string out;
  // The 64 bits are read four at a time, lowest nibble first, so all of them are used; bits 0x1F
  // give "f1" followed by fourteen zeros.
  for (int i = 0; i < 16; ++i, bits >>= 4) out += kDigits[bits & 15];
  return out;
}

}  // namespace engine

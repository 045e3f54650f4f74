// Environment, places, path mapping, streams and time.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "os/host/host_system.hpp"
#include "os/host/name_index.hpp"
#include "os/text.hpp"

namespace os {
namespace fs = std::filesystem;

// The message is strerror's text with the number appended, and the number itself is kept as the
// code; for example, code 13 gives strerror's text followed by " (os error 13)".
Error errno_error(int code) {
  return Error{std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")",
               static_cast<std::uint32_t>(code)};
}

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// lstat, so a link is never followed and a dangling one still counts as existing; an empty path
// stands for the working folder.
bool exists_exactly(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.empty() ? "." : p.c_str(), &st) == 0;
}

// The components of rel, and whether none of them is "." or "..".
std::pair<std::vector<std::string_view>, bool> split_components(std::string_view rel) {
  std::vector<std::string_view> parts;
  bool plain = true;
  // Runs of separators count as one, and leading or trailing ones yield no empty component:
  // "\\a//b\\" gives a and b.
  for (std::size_t i = 0; i < rel.size();) {
    while (i < rel.size() && is_sep(rel[i])) ++i;
    std::size_t j = i;
    while (j < rel.size() && !is_sep(rel[j])) ++j;
    // Only the separators at the end are left.
    if (j == i) break;
    parts.push_back(rel.substr(i, j - i));
    plain = plain && parts.back() != "." && parts.back() != "..";
    i = j;
  }
  return {std::move(parts), plain};
}

// The components of rel when none is "." or "..".
std::optional<std::vector<std::string_view>> components(std::string_view rel) {
  auto [parts, plain] = split_components(rel);
  if (!plain) return std::nullopt;
  return std::move(parts);
}

// Appends the components of rel to base, each matched to an existing entry of the
// same name in any ASCII case when the exact one is absent. Once a component matches
// nothing, the rest are appended as they are: nothing exists below it.
fs::path resolve(fs::path base, std::string_view rel) {
  const auto [parts, plain] = split_components(rel);
  // Fast path for plain paths: the exact name is tried first, then the last name is looked up in
  // its parent alone. A path with "." or "..", or whose parent is missing as written, takes the
  // walk below.
  if (plain && !parts.empty()) {
    // Most paths exist as written, or all but their last component does.
    fs::path parent = base;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) parent /= parts[k];
    fs::path exact = parent / parts.back();
    if (exists_exactly(exact)) return exact;
    // With one component the parent is base itself and is not tested.
    if (parts.size() == 1 || exists_exactly(parent)) {
      // An empty base means a relative path, which is looked up from the working folder.
      const fs::path dir = parent.empty() ? fs::current_path() : fs::absolute(parent);
      if (const auto actual = host::find_name(dir, parts.back())) return parent / *actual;
      // The name matches in no case, so it is returned as written, for an entry about to be made.
      return exact;
    }
  }
  // Example: "C:\\..\\x" starts at root/drive_c, the ".." stays there, and the path maps to
  // root/drive_c/x.
  const fs::path floor = base;  // ".." never leads above the drive
  bool missing = false;
  for (const auto part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (base != floor) base = base.parent_path();
      // Lookups resume after going up; a folder that is still missing just fails its next lookup
      // again.
      missing = false;
      continue;
    }
    fs::path exact = base / part;
    // Once a component is missing, the rest skip the lookup and stay as written.
    if (!missing && !exists_exactly(exact)) {
      const fs::path dir = base.empty() ? fs::current_path() : fs::absolute(base);
      if (const auto actual = host::find_name(dir, part)) {
        exact = base / *actual;
      } else {
        missing = true;
      }
    }
    base = std::move(exact);
  }
  return base;
}

// Builds the machine root's skeleton: drive C's system, program, profile and public folders, and a
// folder per registry hive. Each failure is passed over, so a later access reports whatever is
// still absent.
void ensure_layout(const fs::path& root) {
  std::error_code ec;
  const fs::path c = root / "drive_c";
  const std::string user(HostSystem::kUserName);
  for (const fs::path& p : {c / "windows" / "system32", c / "Program Files", c / "ProgramData",
                           c / "users" / user / "AppData" / "Local" / "Temp",
                           c / "users" / user / "AppData" / "Roaming", c / "users" / user / "Desktop", c / "users" / user / "Documents", c / "users" / user / "Downloads",
                           c / "users" / "Public" / "Desktop", root / "registry" / "HKLM" / "Software",
                           root / "registry" / "HKU" / ".DEFAULT" / "Software",
                           root / "registry" / "HKU" / "S-1-5-18" / "Software",
                           root / "registry" / "HKU" / std::string(HostSystem::kUserSid) / "Software",
                           root / "registry" / "HKU" / (std::string(HostSystem::kUserSid) + "_Classes")}) {
    fs::create_directories(p, ec);
  }
}

}  // namespace

// The root is made absolute once, so the lexical comparisons in to_windows do not depend on the
// working folder.
HostSystem::HostSystem(fs::path root) : root_(fs::absolute(std::move(root))) {
  signal(SIGPIPE, SIG_IGN);  // a closed pipe is an error to drop, not a reason to die
  ensure_layout(root_);
  std::error_code ec;
  // inside_root compares against the root with its links resolved, and against the root as given
  // when that fails.
  real_root_ = fs::weakly_canonical(root_, ec);
  if (ec) real_root_ = root_;
}

// Only the parent is canonicalized, so a link at the last name is judged by where it stands, not
// where it points. The root itself counts as outside: with root /r, host /r gives rel "." and
// false, and /r/drive_c/x gives drive_c/x and true.
bool HostSystem::inside_root(const fs::path& host) const {
  std::error_code ec;
  // Made absolute first: a bare relative name has an empty parent, which is no path.
  const fs::path parent = fs::weakly_canonical(fs::absolute(host, ec).parent_path(), ec);
  if (ec) return false;
  const fs::path rel = (parent / host.filename()).lexically_relative(real_root_);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

std::unique_ptr<System> make_system() {
  // A set, non-empty KORVALEN_HOST_ROOT chooses the root; otherwise it is .korvalen-host under
  // HOME, or under /tmp when HOME is unset.
  const char* root = std::getenv("KORVALEN_HOST_ROOT");
  if (root != nullptr && *root != '\0') return std::make_unique<HostSystem>(root);
  const char* home = std::getenv("HOME");
  return std::make_unique<HostSystem>(fs::path(home != nullptr ? home : "/tmp") / ".korvalen-host");
}

namespace {

// The host folder a Windows path starts from, and the rest of the path below it.
std::pair<fs::path, std::string_view> start_of(const fs::path& root, std::string_view p) {
  // A drive letter maps to root/drive_<letter>, except Z:, which is the host's own /. Two leading
  // separators map to root/unc, and one maps to drive C. Anything else stays relative, with an
  // empty base; for example, "D:\\a" gives root/drive_d and "\\a".
  if (p.size() >= 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z')) {
    const char drive = lower(p[0]);
    return {drive == 'z' ? fs::path("/") : root / (std::string("drive_") + drive), p.substr(2)};
  }
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) return {root / "unc", p.substr(2)};
  if (!p.empty() && is_sep(p[0])) return {root / "drive_c", p};
  return {fs::path(), p};
}

}  // namespace

// Existing names come back in the case they have on disk, whatever case p uses.
fs::path HostSystem::to_host(std::string_view p) const {
  const auto [base, rel] = start_of(root_, p);
  return resolve(base, rel);
}

// Names are used exactly as given, with no lookup; the result is nullopt when a component is "."
// or "..", which this mapping does not resolve.
std::optional<fs::path> HostSystem::to_host_as_written(std::string_view p) const {
  auto [path, rel] = start_of(root_, p);
  const auto parts = components(rel);
  if (!parts) return std::nullopt;
  for (const auto part : *parts) path /= part;
  return path;
}

// Only the folder part is mapped and the last name is kept as given: "C:\\a\\b.txt" gives the host
// folder of "C:\\a\\" and "b.txt". A name that is empty (as in "C:\\a\\"), "." or "..", or that
// holds a colon, yields nullopt.
std::optional<std::pair<fs::path, std::string>> HostSystem::to_host_split(std::string_view p,
                                                                           bool as_written) const {
  std::size_t start = p.size();
  while (start > 0 && !is_sep(p[start - 1])) --start;
  if (start == 0 && p.size() >= 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z')) {
    start = 2;  // "C:name"
  }
  const std::string_view name = p.substr(start);
  if (name.empty() || name == "." || name == ".." || name.find(':') != std::string_view::npos) return std::nullopt;
  if (!as_written) return std::pair{to_host(p.substr(0, start)), std::string(name)};
  auto folder = to_host_as_written(p.substr(0, start));
  if (!folder) return std::nullopt;
  return std::pair{std::move(*folder), std::string(name)};
}

// The inverse of start_of: a path below root/drive_<x> becomes "X:\\..."; anything else, root/unc
// and the root itself included, is written under Z: from the host's /. A drive root keeps its
// backslash, so root/drive_c gives "C:\\".
std::string HostSystem::to_windows(const fs::path& host_path) const {
  const fs::path abs = fs::absolute(host_path).lexically_normal();
  const auto rel = abs.lexically_relative(root_);
  std::string out;
  // Only a first component of exactly "drive_" plus one character counts as a drive, and that
  // character is assumed lower-case when it is raised.
  if (!rel.empty() && rel.begin()->string().rfind("drive_", 0) == 0 && rel.begin()->string().size() == 7) {
    const char drive = static_cast<char>(rel.begin()->string()[6] - 'a' + 'A');
    out = std::string(1, drive) + ":";
    auto it = rel.begin();
    for (++it; it != rel.end(); ++it) out += "\\" + it->string();
    if (out.size() == 2) out += "\\";
    return out;
  }
  out = "Z:";
  for (const auto& part : abs.relative_path()) out += "\\" + part.string();
  if (out.size() == 2) out += "\\";
  return out;
}

// A value that is not valid UTF-8 reads as absent, the same as an unset one.
std::optional<std::string> HostSystem::env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// /proc separates the arguments with NUL bytes; argument 0 is included, as choose_mode expects.
std::vector<std::string> HostSystem::arguments() {
  std::vector<std::string> out;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) out.push_back(arg);
  return out;
}

// Fixed Windows paths under kUserName's profile, matching the folders ensure_layout makes; only
// this one ends in a backslash.
Result<std::string> HostSystem::temp_dir() {
  return "C:\\users\\" + std::string(kUserName) + "\\AppData\\Local\\Temp\\";
}

// The host program's own path in Windows form, which lies under Z: when the program is outside the
// root.
Result<std::string> HostSystem::current_exe() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(errno_error(ec.value()));
  return to_windows(exe);
}

Result<std::string> HostSystem::roaming_app_data() {
  return "C:\\users\\" + std::string(kUserName) + "\\AppData\\Roaming";
}

Result<std::string> HostSystem::user_folder(UserFolder which) {
  const std::string profile = "C:\\users\\" + std::string(kUserName);
  switch (which) {
    case UserFolder::Profile: return profile;
    case UserFolder::Desktop: return profile + "\\Desktop";
    case UserFolder::Documents: return profile + "\\Documents";
    case UserFolder::Downloads: return profile + "\\Downloads";
  }
  // Reached only for a value outside the enum's named ones.
  return std::unexpected(errno_error(EINVAL));
}

// The machine's own folders; no program of the system is there.
Result<std::string> HostSystem::system_dir() { return std::string("C:\\windows\\system32"); }
Result<std::string> HostSystem::windows_dir() { return std::string("C:\\windows"); }

// Windows names only: ensure_layout makes just some of them, so others, such as Music, may be
// absent on the host.
std::vector<std::string> HostSystem::known_folders() {
  const std::string profile = "C:\\users\\" + std::string(kUserName);
  std::vector<std::string> out;
  for (const char* rel : {"", "\\Desktop", "\\Documents", "\\Downloads", "\\Music", "\\Pictures", "\\Videos",
                          "\\Favorites", "\\Links", "\\Saved Games", "\\Contacts", "\\Searches",
                          "\\AppData\\Roaming", "\\AppData\\Local", "\\AppData\\LocalLow",
                          "\\AppData\\Local\\Programs", "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu",
                          "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
                          "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
                          "\\AppData\\Roaming\\Microsoft\\Windows\\Templates"}) {
    out.push_back(profile + rel);
  }
  for (const char* path : {"C:\\ProgramData", "C:\\ProgramData\\Microsoft\\Windows\\Start Menu",
                           "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs", "C:\\users\\Public",
                           "C:\\users\\Public\\Desktop", "C:\\users\\Public\\Documents", "C:\\users\\Public\\Downloads",
                           "C:\\users\\Public\\Music", "C:\\users\\Public\\Pictures", "C:\\users\\Public\\Videos",
                           "C:\\Program Files", "C:\\Program Files (x86)", "C:\\Program Files\\Common Files",
                           "C:\\windows", "C:\\windows\\system32", "C:\\windows\\Fonts", "C:\\users"}) {
    out.emplace_back(path);
  }
  return out;
}

std::uint32_t HostSystem::current_process_id() { return static_cast<std::uint32_t>(getpid()); }

void HostSystem::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

namespace {
// write may take only part of the text, so it is called again until all is written, and again
// after a signal interrupts it. SIGPIPE is ignored in the constructor, so a closed pipe returns an
// error here instead of ending the process.
void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // no stream, or a closed one: the text is dropped
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}
}  // namespace

void HostSystem::write_stdout(std::string_view text) { write_fd(1, text); }
void HostSystem::write_stderr(std::string_view text) { write_fd(2, text); }

}  // namespace os

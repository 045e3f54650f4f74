#include "engine/relocation.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "engine/constants.hpp"
#include "engine/engine_lock.hpp"
#include "engine/install.hpp"
#include "engine/locations.hpp"
#include "engine/product_files.hpp"
#include "engine/service.hpp"
#include "engine/uninstall.hpp"

namespace engine {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool is_drive(std::string_view part) {
  return part.size() == 2 && part[1] == ':' && ((part[0] | 0x20) >= 'a' && (part[0] | 0x20) <= 'z');
}

bool rooted(std::string_view p) { return !p.empty() && is_sep(p[0]); }

bool absolute(std::string_view p) {
  if (p.size() >= 3 && is_drive(p.substr(0, 2)) && is_sep(p[2])) return true;
  return p.size() >= 3 && is_sep(p[0]) && is_sep(p[1]) && !is_sep(p[2]);
}

// The folder of a program started as the uninstaller copy ("uninstall.exe" in any case).
std::optional<std::string> uninstaller_folder(std::string_view exe) {
  std::string name(file_name(exe));
  for (auto& c : name) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  if (name != product::kUninstallerCopy) return std::nullopt;
  return parent_folder(exe);
}

// In-place clean-up when the copy cannot be made: no reports, every error ignored.
void clean_up_in_place(os::System& sys, std::string_view exe) {
  const auto one_run = hold_engine_lock(sys);
  auto location = read_install_location(sys);
  if (!location) location = uninstaller_folder(exe);
  stop_and_delete_service(sys);
  if (location) stop_processes_in_location(sys, *location);
  remove_shortcuts(sys);
  remove_autostart_value(sys);
  (void)sys.delete_tree(os::Hive::LocalMachine, product::kUninstallKey);
  if (location) remove_dir_with_retries(sys, *location);
}

// The relocated copy, made afresh and held until it has been started. An earlier copy
// at its name goes first; anything else there (a link, another program's file) is left
// alone, since removing it may reach what it names. The file is then created
// exclusively, or when that fails under a name of its own beside it.
struct RelocatedCopy {
  std::string path;
  std::unique_ptr<os::Held> hold;
};

// Whether path is a plain file (as its folder lists it: no link) that holds exactly the
// bytes of the program exe, compared piece by piece.
bool earlier_copy_of(os::System& sys, const std::string& exe, const std::string& path) {
  const auto folder = parent_folder(path);
  if (!folder) return false;
  const auto listing = sys.list(*folder);
  if (!listing) return false;
  const auto lower = [](std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return out;
  };
  const std::string name = lower(file_name(path));
  for (const auto& entry : *listing) {
    if (!entry || lower(entry->name) != name) continue;
    if (entry->is_dir || entry->is_name_surrogate) return false;
    return same_content(sys, exe, path);
  }
  return false;
}

std::optional<RelocatedCopy> make_relocated_copy(os::System& sys, const std::string& exe) {
  const auto copy = relocated_uninstaller(sys);
  if (!copy) return std::nullopt;
  if (earlier_copy_of(sys, exe, *copy)) (void)sys.remove_file(*copy);
  if (auto held = sys.create_file_copy(exe, *copy)) return RelocatedCopy{*copy, std::move(*held)};
  const std::string_view extension = ".exe";
  const std::string stem = copy->substr(0, copy->size() - extension.size());
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = stem + "-" + random_hex(sys) + std::string(extension);
    if (auto held = sys.create_file_copy(exe, path)) return RelocatedCopy{std::move(path), std::move(*held)};
  }
  return std::nullopt;
}

}  // namespace

bool path_is_within(std::string_view folder, std::string_view path) {
  if (rooted(folder) != rooted(path)) return false;
  const auto base = path_components(folder);
  const auto full = path_components(path);
  if (base.size() > full.size()) return false;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (i == 0 && is_drive(base[0]) && is_drive(full[0])) {
      if ((base[0][0] | 0x20) != (full[0][0] | 0x20)) return false;
    } else if (base[i] != full[i]) {
      return false;
    }
  }
  return true;
}

bool runs_outside_temp(os::System& sys) {
  const auto exe = sys.current_exe();
  if (!exe) return true;
  const auto temp = sys.temp_dir();
  if (!temp) return true;
  return !path_is_within(*temp, *exe);
}

void relocate_and_uninstall(os::System& sys, bool silent) {
  const auto exe = sys.current_exe();
  if (!exe) return;
  const auto made = make_relocated_copy(sys, *exe);
  const auto copy = made ? std::optional<std::string>(made->path) : std::nullopt;
  const auto temp = sys.temp_dir();
  if (copy && temp) {
    std::vector<std::string> args = {std::string(silent ? product::kSwitchUninstallSilent : product::kSwitchUninstall)};
    if (const auto folder = uninstaller_folder(*exe)) {
      args.emplace_back(product::kArgStartedIn);
      args.push_back(*folder);
    }
    // Never the caller's working folder: that may be the install folder, which a
    // process's working folder keeps from being deleted.
    (void)sys.start_detached_in(*copy, args, *temp);
    return;
  }
  clean_up_in_place(sys, *exe);
}

std::optional<std::string> removal_start_folder(os::System& sys) {
  const auto args = sys.arguments();
  const auto marker = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), product::kArgStartedIn);
  if (marker == args.end() || marker + 1 == args.end()) return std::nullopt;
  const std::string& folder = *(marker + 1);
  if (!absolute(folder)) return std::nullopt;
  // Only a folder that holds this very program as its uninstaller copy: a plain file,
  // no link, byte for byte the running program.
  const std::string copy = uninstaller_copy(folder);
  const auto entry = sys.entry_info(copy);
  if (!entry || entry->is_dir || entry->is_name_surrogate) return std::nullopt;
  auto files = ProductFiles::embedded(sys);
  if (!files.is_product_file(sys, std::string(product::kUninstallerCopy), copy, entry->size)) return std::nullopt;
  return folder;
}

}  // namespace engine

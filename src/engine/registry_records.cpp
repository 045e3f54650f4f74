/*
 * Writes the product's uninstall entry and its autostart value, and measures the installed size.
 * write_uninstall_entry creates the key under LocalMachine and derives the icon, the size and the
 * uninstaller paths from the install folder. It then writes seven strings and three DWORDs and
 * stops at the first failed write; values already written stay in place. dir_size walks the folder
 * tree with an explicit stack, and set_autostart writes the quoted client path under CurrentUser.
 */
#include "engine/registry_records.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "engine/constants.hpp"
#include "engine/locations.hpp"

namespace engine {

os::Status write_uninstall_entry(os::System& sys, std::string_view install_folder) {
  auto created = sys.create_key(os::Hive::LocalMachine, product::kUninstallKey, os::kKeyAllAccess);
  if (!created) return std::unexpected(created.error());
  os::RegistryKey& key = **created;

  const std::string client = client_program(install_folder);
  const std::uint64_t size = dir_size(sys, install_folder);
  const std::string uninstaller = uninstaller_copy(install_folder);
  // EstimatedSize is a DWORD counted in KiB: the byte total divided by 1024, rounded down and
  // capped at the 32-bit maximum. For example, 5,000,000 bytes gives 4882.
  const auto kib = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(size / 1024, std::numeric_limits<std::uint32_t>::max()));

  // The quotes keep a path with spaces as one program name, and the switch follows after the
  // space.
  const std::string quoted = "\"" + uninstaller + "\" ";
  const std::pair<std::string_view, std::string> strings[] = {
      {"DisplayName", std::string(product::kDisplayName)},
      {"DisplayVersion", std::string(product::kDisplayVersion)},
      {"Publisher", std::string(product::kPublisher)},
      {"DisplayIcon", client},
      {"InstallLocation", std::string(install_folder)},
      {"UninstallString", quoted + std::string(product::kSwitchUninstall)},
      {"QuietUninstallString", quoted + std::string(product::kSwitchUninstallSilent)},
  };
  for (const auto& [name, value] : strings) {
    if (auto set = key.set_string(name, value); !set) return set;
  }
  const std::pair<std::string_view, std::uint32_t> dwords[] = {
      {"NoModify", 1},
      {"NoRepair", 1},
      {"EstimatedSize", kib},
  };
  for (const auto& [name, value] : dwords) {
    if (auto set = key.set_dword(name, value); !set) return set;
  }
  return {};
}

std::uint64_t dir_size(os::System& sys, std::string_view folder) {
  // Folders still to list; the order of summing does not change the sum.
  std::vector<std::string> pending{std::string(folder)};
  std::uint64_t total = 0;
  while (!pending.empty()) {
    // The folder is moved out before pop_back, and new subfolders are pushed onto the same vector,
    // which makes the walk depth-first.
    const std::string current = std::move(pending.back());
    pending.pop_back();
    auto entries = sys.list(current);
    // The starting folder can fail as well, in which case the result is 0.
    if (!entries) continue;  // an unreadable folder counts 0
    for (const auto& entry : *entries) {
      if (!entry) continue;
      // Folders that are name surrogates are not entered, so a link can neither loop nor count
      // another tree. Their own listed size is added like a file's.
      if (entry->is_dir && !entry->is_name_surrogate) {
        pending.push_back(join(current, entry->name));
      } else {
        total += entry->size;  // files and links alike, as listed
      }
    }
  }
  return total;
}

os::Status set_autostart(os::System& sys, std::string_view client) {
  auto created = sys.create_key(os::Hive::CurrentUser, product::kRunKey, os::kKeyAllAccess);
  if (!created) return std::unexpected(created.error());
  std::string quoted;
  quoted.reserve(client.size() + 2);
  // The path is quoted so that a client path with spaces stays one program name when the value is
  // read back.
  quoted.append(1, '"').append(client).append(1, '"');
  return (*created)->set_string(product::kAutostartValue, quoted);
}

}  // namespace engine

#include "engine/shortcuts.hpp"

#include <string>

#include "engine/constants.hpp"
#include "engine/locations.hpp"

namespace engine {
namespace {

// The COM steps between initialise and uninitialise; both interfaces are released on
// the way out of this function.
os::Status write_link(os::System& sys, std::string_view target, std::string_view link) {
  auto shell_link = sys.create_shell_link();
  if (!shell_link) return os::fail("CoCreateInstance: " + shell_link.error().text);
  os::ShellLink& shell = **shell_link;

  if (auto set = shell.set_path(target); !set) return os::fail("SetPath: " + set.error().text);
  if (const auto folder = parent_folder(target)) (void)shell.set_working_directory(*folder);
  (void)shell.set_icon_location(target, 0);

  auto persist_file = shell.query_persist_file();
  if (!persist_file) return os::fail("cast IPersistFile: " + persist_file.error().text);
  if (auto saved = (*persist_file)->save(link, true); !saved) return os::fail("Save lnk: " + saved.error().text);
  return {};
}

// The shortcut is saved under a name nobody can guess beside its own and then takes its
// name, replacing what stands there (a link as a link), so that it is never written
// through a link put at its name.
os::Status shortcut_in(os::System& sys, const std::string& folder, std::string_view client) {
  if (auto made = sys.create_dirs(folder); !made) return made;
  const std::string link = join(folder, product::kShortcutFileName);
  const std::string fresh = link + "-" + random_hex(sys) + ".partial";
  if (auto made = create_shortcut(sys, client, fresh); !made) {
    (void)sys.remove_file(fresh);
    return made;
  }
  if (const auto standing = sys.entry_info(link); standing && standing->is_name_surrogate && standing->is_dir) {
    (void)sys.remove_tree(link);  // a folder link cannot be replaced by a file
  }
  if (auto renamed = sys.rename_file(fresh, link); !renamed) {
    (void)sys.remove_file(fresh);
    return renamed;
  }
  return {};
}

}  // namespace

os::Status create_shortcut(os::System& sys, std::string_view target, std::string_view link) {
  sys.com_initialize();
  os::Status result = write_link(sys, target, link);
  sys.com_uninitialize();
  return result;
}

os::Status create_start_menu_shortcut(os::System& sys, std::string_view client) {
  return shortcut_in(sys, start_menu_folder(sys), client);
}

os::Status create_desktop_shortcut(os::System& sys, std::string_view client) {
  return shortcut_in(sys, public_desktop_folder(sys), client);
}

}  // namespace engine

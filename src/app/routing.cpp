/*
 * Maps a command name to its Command by switching on its length.
 */
#include "app/routing.hpp"

namespace app {

std::optional<Command> route(std::string_view name) {
  // Each name is compared in full only against the names of its own length; length 10 holds both
  // browse_dir and launch_app.
  switch (name.size()) {
    case 7:
      if (name == "install") return Command::Install;
      break;
    case 8:
      if (name == "app_mode") return Command::AppMode;
      break;
    case 9:
      if (name == "uninstall") return Command::Uninstall;
      break;
    case 10:
      if (name == "browse_dir") return Command::BrowseDir;
      if (name == "launch_app") return Command::LaunchApp;
      break;
    case 19:
      if (name == "default_install_dir") return Command::DefaultInstallDir;
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace app

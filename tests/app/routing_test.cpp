/*
 * Checks that app::route gives a Command only when the whole name matches one listed name exactly,
 * letter case included. Every other string routes to nothing: case variants, other names of the
 * same length, prefixes, extensions, the empty name and names with an embedded NUL byte.
 */
#include <gtest/gtest.h>

#include "app/routing.hpp"

namespace {

using app::Command;

TEST(Routing, ExactNamesOnly) {
  const struct {
    std::string_view name;
    // An empty optional marks a name that must not route to any command.
    std::optional<Command> command;
  } cases[] = {
      {"install", Command::Install},
      {"app_mode", Command::AppMode},
      {"uninstall", Command::Uninstall},
      {"browse_dir", Command::BrowseDir},
      {"launch_app", Command::LaunchApp},
      {"default_install_dir", Command::DefaultInstallDir},
      // Letter case counts.
      {"Install", {}},
      {"INSTALL", {}},
      {"App_mode", {}},
      {"Uninstall", {}},
      {"Browse_dir", {}},
      {"launch_App", {}},
      {"Default_install_dir", {}},
      // Other names of the listed lengths.
      {"instal_", {}},
      {"install ", {}},
      {"appmode_", {}},
      {"uninstal1", {}},
      {"browse_di_", {}},
      {"launch_ap_", {}},
      {"browse_app", {}},
      {"launch_dir", {}},
      {"default_install_di_", {}},
      {"default_uninstall_d", {}},
      // Other lengths, prefixes and extensions.
      {"", {}},
      {"instal", {}},
      {"installs", {}},
      {"app_mode ", {}},
      {"default_install_dirs", {}},
      {"plugin:app|trellis_version", {}},
      {std::string_view("install\0", 8), {}},
      {std::string_view("app_mod\0", 8), {}},
  };
  // The brackets in the failure message show trailing blanks and the empty name.
  for (const auto& c : cases) EXPECT_EQ(app::route(c.name), c.command) << "[" << c.name << "]";
}

}  // namespace

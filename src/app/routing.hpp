// The six command names of the page, matched by length first and then byte for byte.
#pragma once

#include <optional>
#include <string_view>

namespace app {

enum class Command { Install, AppMode, Uninstall, BrowseDir, LaunchApp, DefaultInstallDir };

// Exact and case-sensitive; nothing for any other name.
std::optional<Command> route(std::string_view name);

}  // namespace app

// The bodies of the three commands answered inside the call: app_mode,
// default_install_dir and launch_app.
#pragma once

#include <string>
#include <string_view>

#include "engine/operation.hpp"
#include "lib.hpp"
#include "os/system.hpp"

namespace app {

using korvalen_setup_lib::Mode;

// "install" for Mode::Install, "uninstall" for any other value.
std::string_view app_mode(Mode mode);

// ProgramFiles (or its fallback) joined with the product's folder name.
std::string default_install_dir(os::System& sys);

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);
// True when the UTF-8 text holds no character but white space (the empty text too).
bool is_blank(std::string_view text);

inline constexpr std::string_view kLaunchFailed = "Не удалось запустить приложение: ";

// The client program that launch_app starts: below dir, or below the default folder
// when dir is blank. dir is used as given, blanks around it included.
std::string launch_target(os::System& sys, std::string_view dir);

// Starts "explorer.exe" with the client's path as its one argument and does not wait.
engine::OperationResult launch_app(os::System& sys, std::string_view dir);

}  // namespace app

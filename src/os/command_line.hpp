// Windows command lines, built so that CommandLineToArgvW (and the C runtime) reads
// every argument back exactly as given.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace os {

// One argument after the program: quoted when empty or holding a blank, tab, line
// break or quote; backslashes before a quote or the closing quote doubled, quotes escaped.
std::string quote_argument(std::string_view arg);

// The program (argument 0, whose reading knows no escapes: quoted when it holds a
// blank or tab) followed by each argument, separated by single blanks.
std::string build_command_line(std::string_view program, std::span<const std::string> args);

}  // namespace os

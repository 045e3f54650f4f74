/*
 * Builds one command line from a program and its arguments. The program is only wrapped in quotes,
 * while quote_argument escapes each argument so it reads back unchanged.
 */
#include "os/command_line.hpp"

namespace os {

std::string quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled and one more escapes it: a\"b gives "a\\\"b".
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Doubled so the closing quote is not escaped.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string build_command_line(std::string_view program, std::span<const std::string> args) {
  std::string line;
  if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
    line = "\"" + std::string(program) + "\"";
  } else {
    line = std::string(program);
  }
  for (const auto& arg : args) {
    line += ' ';
    line += quote_argument(arg);
  }
  return line;
}

}  // namespace os

/*
 * Answers the three synchronous commands: the mode's name, the default install folder, and
 * launching the installed client. launch_app resolves its folder through launch_target, which
 * treats a dir that is blank under Unicode White_Space as absent. is_blank walks the UTF-8 text
 * with next_code_point, which reads each malformed byte as U+FFFD, so text with such a byte never
 * counts as blank.
 */
#include "app/sync_commands.hpp"

#include <array>

#include "engine/locations.hpp"

namespace app {

std::string_view app_mode(Mode mode) { return mode == Mode::Install ? "install" : "uninstall"; }

std::string default_install_dir(os::System& sys) { return engine::default_install_dir(sys); }

// 0x09 to 0x0D covers tab through carriage return and 0x2000 to 0x200A the typographic spaces; the
// switch adds the remaining single code points.
bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028:
    case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

namespace {

// The next code point of well-formed UTF-8 at text[i]; a byte that starts no valid
// sequence reads as U+FFFD and is consumed alone.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr std::array<char32_t, 5> kMin = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, values past U+10FFFF and surrogates, consuming only the lead byte: E0
  // 80 80 decodes to 0, below kMin[3] = 0x800, so it yields U+FFFD, and each following 80 byte
  // then yields U+FFFD on its own.
  if (c < kMin[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return c;
}

}  // namespace

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!is_white_space(next_code_point(text, i))) return false;
  }
  return true;
}

std::string launch_target(os::System& sys, std::string_view dir) {
  const std::string base = is_blank(dir) ? engine::default_install_dir(sys) : std::string(dir);
  return engine::client_program(base);
}

engine::OperationResult launch_app(os::System& sys, std::string_view dir) {
  const std::string args[] = {launch_target(sys, dir)};
  // On failure the system's error text follows kLaunchFailed in the message.
  if (auto started = sys.start_detached("explorer.exe", args); !started) {
    return engine::message(std::string(kLaunchFailed) + started.error().text);
  }
  return {};
}

}  // namespace app

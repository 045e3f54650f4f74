// The picker reads and writes Windows paths itself.
#include "app/commands.hpp"
#include "os/text.hpp"

namespace app {

std::string to_picker_path(os::System&, std::string_view folder) { return std::string(folder); }

std::string from_picker_path(os::System&, std::string_view picked) {
  return os::utf16_to_utf8(os::utf8_to_utf16(picked));
}

}  // namespace app

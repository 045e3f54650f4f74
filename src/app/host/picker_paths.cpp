// The host picker works on host folders: the stand-in's drive mapping converts at the
// boundary.
#include <filesystem>

#include "app/commands.hpp"
#include "os/host/host_system.hpp"
#include "os/text.hpp"

namespace app {

std::string to_picker_path(os::System& sys, std::string_view folder) {
  auto* host = dynamic_cast<os::HostSystem*>(&sys);
  if (host == nullptr) return std::string(folder);
  std::error_code ec;
  const auto path = std::filesystem::absolute(host->to_host(folder), ec);
  return ec ? host->to_host(folder).string() : path.string();
}

std::string from_picker_path(os::System& sys, std::string_view picked) {
  auto* host = dynamic_cast<os::HostSystem*>(&sys);
  const std::string text = host == nullptr ? std::string(picked) : host->to_windows(std::filesystem::path(picked));
  return os::utf16_to_utf8(os::utf8_to_utf16(text));
}

}  // namespace app

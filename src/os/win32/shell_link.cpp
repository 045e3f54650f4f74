// COM shell links. (Not yet built: every call fails.)
#include "os/win32/util.hpp"
#include "os/win32/win32_system.hpp"

namespace os {
namespace {
std::unexpected<Error> todo() { return fail("not implemented"); }
}  // namespace

void Win32System::com_initialize() {}
void Win32System::com_uninitialize() {}
Result<std::unique_ptr<ShellLink>> Win32System::create_shell_link() { return todo(); }
Result<ShellLinkInfo> Win32System::read_shell_link(std::string_view) { return todo(); }

}  // namespace os

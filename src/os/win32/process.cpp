// Child processes. (Not yet built: every call fails.)
#include "os/win32/util.hpp"
#include "os/win32/win32_system.hpp"

namespace os {
namespace {
std::unexpected<Error> todo() { return fail("not implemented"); }
}  // namespace

Result<ProcessOutput> Win32System::run_hidden(std::string_view, std::span<const std::string>) { return todo(); }
Status Win32System::start_detached(std::string_view, std::span<const std::string>) { return todo(); }

}  // namespace os

// Registry. (Not yet built: every call fails.)
#include "os/win32/util.hpp"
#include "os/win32/win32_system.hpp"

namespace os {
namespace {
std::unexpected<Error> todo() { return fail("not implemented"); }
}  // namespace

Result<Key> Win32System::create_key(Hive, std::string_view, std::uint32_t) { return todo(); }
Result<Key> Win32System::open_key(Hive, std::string_view, std::uint32_t) { return todo(); }
Status Win32System::delete_tree(Hive, std::string_view) { return todo(); }
Result<std::vector<std::string>> Win32System::subkeys(Hive, std::string_view) { return todo(); }

}  // namespace os

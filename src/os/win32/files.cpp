// File system. (Not yet built: every call fails.)
#include "os/win32/util.hpp"
#include "os/win32/win32_system.hpp"

namespace os {
namespace {
std::unexpected<Error> todo() { return fail("not implemented"); }
}  // namespace

Result<FileKind> Win32System::stat(std::string_view) { return todo(); }
Result<std::vector<Result<DirEntry>>> Win32System::list(std::string_view) { return todo(); }
Status Win32System::create_dirs(std::string_view) { return todo(); }
Status Win32System::remove_tree(std::string_view) { return todo(); }
Status Win32System::remove_file(std::string_view) { return todo(); }
Status Win32System::remove_empty_dir(std::string_view) { return todo(); }
Status Win32System::copy_file(std::string_view, std::string_view) { return todo(); }
Result<std::unique_ptr<FileWriter>> Win32System::create_file(std::string_view) { return todo(); }
Result<std::string> Win32System::read_file(std::string_view) { return todo(); }

}  // namespace os

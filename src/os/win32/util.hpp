// Helpers shared by the Win32 backend's files.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "os/system.hpp"

namespace os::win32 {

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);  // unpaired surrogates become U+FFFD

// The path as the wide API takes it: a long one made absolute with the "\\?\" prefix.
std::wstring path_w(std::string_view path);

// "<system message, trailing white space removed> (os error N)".
Error os_error(DWORD code);
inline Error last_error() { return os_error(GetLastError()); }
inline std::unexpected<Error> fail_last() { return std::unexpected(last_error()); }
inline std::unexpected<Error> fail_code(DWORD code) { return std::unexpected(os_error(code)); }

// "<description> (0xXXXXXXXX)", the description taken from the thread's error
// information when the failing call left one, else the system's text for the code.
Error com_error(HRESULT hr);

}  // namespace os::win32

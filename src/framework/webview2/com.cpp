/*
 * Converts text between UTF-8 and UTF-16 for Windows calls, takes over strings a COM callee
 * allocated, and turns an HRESULT into readable text. widen and narrow each call the system
 * converter twice: first with no buffer to learn the length, then to fill a string of exactly that
 * size.
 */
#include "framework/webview2/com.hpp"

#include <cstdio>

namespace trellis::webview2 {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // The length is given explicitly, so n counts no terminator: two UTF-8 bytes for "é" give n = 1.
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string take_co_string(LPWSTR text) {
  // A null pointer yields an empty string; freeing null is harmless.
  std::string out = text ? narrow(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

std::string com_failure(HRESULT hr) {
  std::string description;
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n != 0 && buffer) description = narrow(std::wstring_view(buffer, n));
  LocalFree(buffer);
  // System messages end with a line break, which would otherwise sit before the code.
  while (!description.empty() && (description.back() == '\n' || description.back() == '\r' || description.back() == ' ' ||
                                   description.back() == '\t'))
    description.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  // With no system text, only the code is returned, such as "0x8007007E".
  return description.empty() ? std::string(code) : description + " (" + code + ")";
}

}  // namespace trellis::webview2

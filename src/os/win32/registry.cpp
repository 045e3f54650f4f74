// Registry: RegCreateKeyExW and friends, 64-bit view (no view flag).
#include <windows.h>

#include <vector>

#include "os/text.hpp"
#include "os/win32/util.hpp"
#include "os/win32/win32_system.hpp"

namespace os {
using namespace win32;

namespace {

// Maps the hive to its predefined root key; a value outside the three cases leaves the switch and
// gets HKEY_LOCAL_MACHINE.
HKEY root_of(Hive hive) {
  switch (hive) {
    case Hive::LocalMachine: return HKEY_LOCAL_MACHINE;
    case Hive::CurrentUser: return HKEY_CURRENT_USER;
    case Hive::Users: return HKEY_USERS;
  }
  return HKEY_LOCAL_MACHINE;
}

// Owns one open key handle and closes it in the destructor; copying is deleted so the handle is
// closed only once. The value setters share set(), and every method turns a nonzero registry
// status into an error carrying that code.
class Win32Key : public RegistryKey {
 public:
  explicit Win32Key(HKEY key) : key_(key) {}
  ~Win32Key() override { RegCloseKey(key_); }
  Win32Key(const Win32Key&) = delete;
  Win32Key& operator=(const Win32Key&) = delete;

  Status set_string(std::string_view name, std::string_view value) override {
    const std::wstring data = wide(value);  // c_str() supplies the one NUL
    // REG_SZ sizes are in bytes and include the terminator: a 3-character value gives (3 + 1) * 2
    // = 8 bytes.
    return set(name, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
               static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }

  Status set_dword(std::string_view name, std::uint32_t value) override {
    // Stored byte by byte, lowest first, so the REG_DWORD is little-endian whatever the host
    // order: 0x01020304 is written as 04 03 02 01.
    const BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                          static_cast<BYTE>(value >> 24)};
    return set(name, REG_DWORD, data, sizeof data);
  }

  Result<RegValue> query_value(std::string_view name) override {
    const std::wstring wname = wide(name);
    DWORD type = 0;
    DWORD size = 0;
    // This first call passes no buffer and learns only the type and byte size; a missing value
    // fails here.
    LSTATUS rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return fail_code(static_cast<DWORD>(rc));
    std::vector<std::uint8_t> data;
    // Repeats until one read fits. The resize after success trims to the size actually returned,
    // which can be smaller than the buffer.
    for (;;) {
      data.resize(size);
      // An empty value passes no buffer at all.
      rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
      if (rc == ERROR_MORE_DATA) continue;  // grew in between; size holds the new length
      if (rc != ERROR_SUCCESS) return fail_code(static_cast<DWORD>(rc));
      data.resize(size);
      return RegValue{static_cast<std::uint32_t>(type), std::move(data)};
    }
  }

  Status delete_value(std::string_view name) override {
    const LSTATUS rc = RegDeleteValueW(key_, wide(name).c_str());
    if (rc != ERROR_SUCCESS) return fail_code(static_cast<DWORD>(rc));
    return {};
  }

 private:
  Status set(std::string_view name, DWORD type, const BYTE* data, DWORD size) {
    const LSTATUS rc = RegSetValueExW(key_, wide(name).c_str(), 0, type, data, size);
    if (rc != ERROR_SUCCESS) return fail_code(static_cast<DWORD>(rc));
    return {};
  }

  HKEY key_;
};

}  // namespace

// Opens the key, or creates it along with any missing parents. It is non-volatile, so it outlives
// a restart. access goes through unchanged as the REGSAM mask, and the new Win32Key owns the
// handle.
Result<Key> Win32System::create_key(Hive hive, std::string_view path, std::uint32_t access) {
  HKEY key = nullptr;
  const LSTATUS rc = RegCreateKeyExW(root_of(hive), wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     static_cast<REGSAM>(access), nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return fail_code(static_cast<DWORD>(rc));
  return Key(std::make_unique<Win32Key>(key));
}

// Opens only a key that already exists; a missing one fails with the registry's status code.
Result<Key> Win32System::open_key(Hive hive, std::string_view path, std::uint32_t access) {
  HKEY key = nullptr;
  const LSTATUS rc = RegOpenKeyExW(root_of(hive), wide(path).c_str(), 0, static_cast<REGSAM>(access), &key);
  if (rc != ERROR_SUCCESS) return fail_code(static_cast<DWORD>(rc));
  return Key(std::make_unique<Win32Key>(key));
}

// An empty path, or one made only of backslashes such as "\\", gives npos below and counts as the
// root.
Status Win32System::delete_tree(Hive hive, std::string_view path) {
  // A hive root is not a key that can go; refuse before RegDeleteTreeW empties it.
  if (path.find_first_not_of('\\') == std::string_view::npos) return fail_code(ERROR_INVALID_PARAMETER);
  const LSTATUS rc = RegDeleteTreeW(root_of(hive), wide(path).c_str());
  if (rc != ERROR_SUCCESS) return fail_code(static_cast<DWORD>(rc));
  return {};
}

// Lists the names of the immediate subkeys of path, or of the hive root itself when path is empty,
// converted to UTF-8.
Result<std::vector<std::string>> Win32System::subkeys(Hive hive, std::string_view path) {
  HKEY key = root_of(hive);
  bool opened = false;
  // Only a key opened here is closed later; the predefined root handle is left alone.
  if (!path.empty()) {
    const LSTATUS rc = RegOpenKeyExW(key, wide(path).c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key);
    if (rc != ERROR_SUCCESS) return fail_code(static_cast<DWORD>(rc));
    opened = true;
  }
  // Closes the opened key on every return below, including the error returns inside the loop.
  struct Closer {
    HKEY key;
    bool opened;
    ~Closer() {
      if (opened) RegCloseKey(key);
    }
  } closer{key, opened};

  std::vector<std::string> names;
  std::wstring buffer(256, L'\0');  // a key name has at most 255 characters
  // Enumerates by index from 0 until ERROR_NO_MORE_ITEMS. length is reset each turn because the
  // call overwrites it with the name's length.
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(buffer.size());
    LSTATUS rc = RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    // A name too long for the first buffer gets one retry with 32768 characters, and the buffer
    // keeps that size for the indexes that follow.
    if (rc == ERROR_MORE_DATA) {
      buffer.resize(32768);
      length = static_cast<DWORD>(buffer.size());
      rc = RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    }
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return fail_code(static_cast<DWORD>(rc));
    // length excludes the terminator, so the view covers just the name, read as UTF-16 code units.
    const std::u16string_view name(reinterpret_cast<const char16_t*>(buffer.data()), length);
    // A name with an unpaired surrogate fails the whole listing rather than being converted with
    // replacement characters.
    if (!is_valid_utf16(name)) return fail_code(ERROR_NO_UNICODE_TRANSLATION);
    names.push_back(utf16_to_utf8(name));
  }
  return names;
}

}  // namespace os

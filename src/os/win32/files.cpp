// File system: thin calls over the Win32 file API.
#include "os/win32/util.hpp"
// after windows.h
#include <winioctl.h>

#include <cstring>

#include "os/win32/win32_system.hpp"

namespace os {
namespace win32 {

// The path as the wide API takes it. A long path is made absolute and given the
// "\\?\" prefix, so that it is not cut at MAX_PATH.
std::wstring path_w(std::string_view path) {
  // 248 characters is the most that is left alone. Longer paths that are neither "\\?\" nor "\\.\"
  // are made absolute first, because the prefix turns off the system's own normalization.
  std::wstring w = wide(path);
  constexpr std::size_t kShortLimit = MAX_PATH - 12;  // CreateDirectoryW's own limit
  if (w.size() < kShortLimit || w.starts_with(L"\\\\?\\") || w.starts_with(L"\\\\.\\")) return w;
  // The first call answers the size including the NUL, the second the length without it. A second
  // answer at or above the size means the result changed between calls, and the input is then used
  // as it is.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return w;
  full.resize(n);
  // "C:\a\..." becomes "\\?\C:\a\..." and "\\srv\share\..." becomes "\\?\UNC\srv\share\...". Any
  // other absolute form is left as given.
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return w;
}

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

// dir + "\*", with no second separator after a trailing one or a bare drive.
std::string pattern_of(std::string_view dir) {
  // "d" gives "d\*", "C:\d\" gives "C:\d\*", and "C:" gives "C:*", the current folder of that
  // drive.
  std::string p(dir);
  const bool bare_drive = p.size() == 2 && p[1] == ':';
  if (!p.empty() && !is_sep(p.back()) && !bare_drive) p += '\\';
  return p + '*';
}

// A reparse point that stands for another name (symbolic link, junction). Wine shows
// a host symbolic link to a folder as a reparse point without a tag; a real one always
// has a tag, so a tagless one is taken as a link as well: it is never followed.
bool is_link(DWORD attributes, DWORD tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return IsReparseTagNameSurrogate(tag) || tag == 0;
}

// One listing entry. tag is set only when the reparse attribute is, and size joins the high and
// low halves.
struct Found {
  std::wstring name;
  DWORD attributes = 0;
  DWORD tag = 0;
  std::uint64_t size = 0;
};

// The entries of a folder as FindFirstFileExW reports them, "." and ".." left out.
// A failure to open the listing is the result; a later failure ends the list as its
// last element.
Result<std::vector<Result<Found>>> find_all(std::string_view dir) {
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = path_w(pattern_of(dir));
  // LARGE_FETCH asks for bigger batches per underlying query, and FindExInfoBasic skips short
  // names.
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  std::vector<Result<Found>> out;
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Nothing matches only in an empty drive root, which has no "." either.
    if (error == ERROR_FILE_NOT_FOUND) {
      const DWORD attributes = GetFileAttributesW(path_w(dir).c_str());
      // An existing folder with no match is an empty listing. Otherwise the open error is the
      // result.
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return out;
    }
    return fail_code(error);
  }
  for (;;) {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") {
      Found f;
      f.name = name;
      f.attributes = data.dwFileAttributes;
      // For reparse points, the find data carries the reparse tag in dwReserved0.
      f.tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
      f.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      out.push_back(std::move(f));
    }
    if (!FindNextFileW(find, &data)) {
      const DWORD error = GetLastError();
      // A mid-listing error is kept as the final element, after the entries already found. The
      // handle is closed on both ways out of the loop.
      if (error != ERROR_NO_MORE_FILES) out.push_back(fail_code(error));
      break;
    }
  }
  FindClose(find);
  return out;
}

// Same separator rule as pattern_of: "C:" joins to "C:x", "C:\d" to "C:\d\x".
std::string join(std::string_view dir, std::string_view name) {
  std::string p(dir);
  const bool bare_drive = p.size() == 2 && p[1] == ':';
  if (!p.empty() && !is_sep(p.back()) && !bare_drive) p += '\\';
  return p + std::string(name);
}

// Length of a path's root: "C:\", "C:", "\\server\share\", "\\?\C:\", "\"; 0 when relative.
std::size_t root_length(std::string_view p) {
  // skip_component passes one name and the separators after it. For "\\srv\share\x" the root is
  // "\\srv\share\", 15 characters. For "\\?\C:\x" it is 7, "C:x" gives 2, "\x" gives 1 and "rel"
  // gives 0.
  const auto skip_component = [&p](std::size_t i) {
    while (i < p.size() && !is_sep(p[i])) ++i;
    while (i < p.size() && is_sep(p[i])) ++i;
    return i;
  };
  std::size_t i = 0;
  bool may_have_drive = true;
  if (p.starts_with("\\\\?\\") || p.starts_with("\\\\.\\")) {
    i = 4;
    if (p.size() >= 8 && (p.substr(4, 4) == "UNC\\" || p.substr(4, 4) == "unc\\")) {
      i = skip_component(skip_component(8));
      may_have_drive = false;
    }
  } else if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    i = skip_component(skip_component(2));
    may_have_drive = false;
  }
  if (may_have_drive && p.size() >= i + 2 && p[i + 1] == ':') i += 2;
  while (i < p.size() && is_sep(p[i])) ++i;
  return i;
}

// The parent of a path, or nothing at a root or for a relative name alone.
std::optional<std::string> parent_of(std::string_view path) {
  // "C:\a\b\" gives "C:\a", "C:\a" gives "C:\", "a\b" gives "a". "a" and "C:\" give nothing.
  const std::size_t root = root_length(path);
  std::size_t end = path.size();
  while (end > root && is_sep(path[end - 1])) --end;
  if (end <= root) return std::nullopt;
  std::size_t cut = end;
  while (cut > root && !is_sep(path[cut - 1])) --cut;
  if (cut == 0) return std::nullopt;
  while (cut > root && is_sep(path[cut - 1])) --cut;
  return std::string(path.substr(0, cut));
}

bool is_directory(std::string_view path) {
  const DWORD attributes = GetFileAttributesW(path_w(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The directory check after a failed create accepts a folder that already existed or was made
// meanwhile. Only a missing parent leads to recursion, capped at depth 4096, followed by one
// retry.
Status make_dirs(std::string_view path, int depth) {
  if (CreateDirectoryW(path_w(path).c_str(), nullptr)) return {};
  const DWORD error = GetLastError();
  if (is_directory(path)) return {};  // already there, links followed
  if ((error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) && depth < 4096) {
    const auto parent = parent_of(path);
    if (parent) {
      const Status made = make_dirs(*parent, depth + 1);
      if (!made) return made;
      if (CreateDirectoryW(path_w(path).c_str(), nullptr)) return {};
      const DWORD again = GetLastError();
      if (is_directory(path)) return {};
      return fail_code(again);
    }
  }
  return fail_code(error);
}

// Deletes one file or link; a read-only one loses the attribute first.
DWORD delete_one(const std::wstring& path, DWORD attributes, bool as_dir) {
  const auto remove = [&] { return as_dir ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()); };
  if (remove()) return ERROR_SUCCESS;
  DWORD error = GetLastError();
  // Only access denied on a read-only entry gets a second try. The read-only bit is cleared and
  // the other attributes are kept, with FILE_ATTRIBUTE_NORMAL used when none remain. If that
  // attribute change fails, the first error stands.
  if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    const DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (SetFileAttributesW(path.c_str(), cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared)) {
      if (remove()) return ERROR_SUCCESS;
      error = GetLastError();
    }
  }
  return error;
}

// Removes what lies below dir, then dir itself; keeps going past failures and
// returns the first one.
DWORD remove_below_and_dir(const std::string& dir, DWORD attributes) {
  DWORD first = ERROR_SUCCESS;
  const auto note = [&first](DWORD e) {
    if (first == ERROR_SUCCESS) first = e;
  };
  // The folder is held while what it holds goes, so that nobody can move it aside and
  // put a link in its place meanwhile; one that is a link by now goes as a link.
  HANDLE held = CreateFileW(path_w(dir).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(held, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(held);
      // A reparse point found here is removed as a directory link, without listing what it points
      // to.
      return delete_one(path_w(dir), info.dwFileAttributes, true);
    }
  }
  auto entries = find_all(dir);
  if (!entries) {
    note(entries.error().code);
  } else {
    for (const auto& entry : *entries) {
      if (!entry) {
        note(entry.error().code);
        continue;
      }
      const std::string path = join(dir, narrow(entry->name));
      const bool dir_attr = (entry->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      DWORD e = ERROR_SUCCESS;
      // Real folders recurse. Files and links are deleted directly, and directory links use
      // RemoveDirectoryW because of as_dir.
      if (dir_attr && !is_link(entry->attributes, entry->tag)) {
        e = remove_below_and_dir(path, entry->attributes);
      } else {
        e = delete_one(path_w(path), entry->attributes, dir_attr);
      }
      if (e != ERROR_SUCCESS) note(e);
    }
  }
  // The held handle shares no delete access, so it must be closed before the folder's own removal
  // or that removal would fail.
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  const DWORD e = delete_one(path_w(dir), attributes, true);
  if (e != ERROR_SUCCESS) note(e);
  return first;
}

// Owns the handle from create_file. close() and the destructor each close it at most once.
class Win32FileWriter : public FileWriter {
 public:
  explicit Win32FileWriter(HANDLE handle) : handle_(handle) {}
  ~Win32FileWriter() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Status write(std::span<const std::byte> bytes) override {
    if (handle_ == INVALID_HANDLE_VALUE) return fail_code(ERROR_INVALID_HANDLE);
    while (!bytes.empty()) {
      // WriteFile counts bytes in a DWORD, so large spans go in 1 GiB pieces. A zero-byte write
      // counts as failure so the loop cannot spin.
      const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) return fail_last();
      if (written == 0) return fail_code(ERROR_WRITE_FAULT);
      bytes = bytes.subspan(written);
    }
    return {};
  }
  Status close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return {};
    const HANDLE handle = handle_;
    // The handle is marked closed before CloseHandle, so a failed close is not retried by the
    // destructor. Later writes get ERROR_INVALID_HANDLE.
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) return fail_last();
    return {};
  }

 private:
  HANDLE handle_;
};

}  // namespace
}  // namespace win32

using namespace win32;

Result<FileKind> Win32System::stat(std::string_view path) {
  const std::wstring w = path_w(path);
  // Access 0 with BACKUP_SEMANTICS opens folders as well as files and follows links to their
  // target.
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A file that cannot be opened at all still has attributes; a link needs the open
    // to be followed, so its failure stands.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
      WIN32_FILE_ATTRIBUTE_DATA data{};
      if (GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data) &&
          (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::File;
      }
    }
    return fail_code(error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  // The error is read before CloseHandle, which could overwrite it.
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) return fail_code(error);
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::File;
}

// Entries keep their listing order, and a listing error stays in its place as the final element.
Result<std::vector<Result<DirEntry>>> Win32System::list(std::string_view dir) {
  auto found = find_all(dir);
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<Result<DirEntry>> out;
  out.reserve(found->size());
  for (auto& f : *found) {
    if (!f) {
      out.push_back(std::unexpected(std::move(f.error())));
      continue;
    }
    DirEntry entry;
    entry.name = narrow(f->name);
    entry.is_dir = (f->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.is_name_surrogate = is_link(f->attributes, f->tag);
    entry.size = f->size;
    out.push_back(std::move(entry));
  }
  return out;
}

Status Win32System::create_dirs(std::string_view path) { return make_dirs(path, 0); }

Status Win32System::remove_tree(std::string_view path) {
  const std::wstring w = path_w(path);
  // Taken without opening, so for a link these are the link's own attributes.
  const DWORD attributes = GetFileAttributesW(w.c_str());  // the entry itself, not followed
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail_last();
  const bool dir_attr = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  DWORD tag = 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    WIN32_FIND_DATAW data{};
    // A search on the exact name, with no wildcard, reports the tag in dwReserved0. If that search
    // fails, tag stays 0 and is_link treats the reparse point as a link.
    HANDLE find = FindFirstFileExW(w.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
      tag = data.dwReserved0;
      FindClose(find);
    }
  }
  if (is_link(attributes, tag)) {
    const DWORD e = delete_one(w, attributes, dir_attr);
    return e == ERROR_SUCCESS ? Status{} : fail_code(e);
  }
  // Neither a link nor a folder: ERROR_DIRECTORY.
  if (!dir_attr) return fail_code(ERROR_DIRECTORY);
  const DWORD e = remove_below_and_dir(std::string(path), attributes);
  return e == ERROR_SUCCESS ? Status{} : fail_code(e);
}

Status Win32System::remove_file(std::string_view path) {
  if (!DeleteFileW(path_w(path).c_str())) return fail_last();
  return {};
}

Status Win32System::remove_empty_dir(std::string_view path) {
  if (!RemoveDirectoryW(path_w(path).c_str())) return fail_last();
  return {};
}

Status Win32System::copy_file(std::string_view from, std::string_view to) {
  // Flags 0 lets the copy replace an existing destination.
  if (!CopyFileExW(path_w(from).c_str(), path_w(to).c_str(), nullptr, nullptr, nullptr, 0)) return fail_last();
  return {};
}

Result<std::unique_ptr<FileWriter>> Win32System::create_file(std::string_view path) {
  // CREATE_ALWAYS truncates an existing file. Others may read it, but not write, while it is open.
  HANDLE h = CreateFileW(path_w(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  return std::make_unique<Win32FileWriter>(h);
}

Result<std::string> Win32System::read_file(std::string_view path) {
  HANDLE h = CreateFileW(path_w(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  std::string data;
  LARGE_INTEGER size{};
  // The size only presizes the string. Reading goes on in 64 KiB pieces until a read returns zero
  // bytes, so a file that grows or shrinks meanwhile is read as found.
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0) data.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(h);
      return fail_code(error);
    }
    if (n == 0) break;
    data.append(buffer, n);
  }
  CloseHandle(h);
  return data;
}

}  // namespace os

namespace os {
namespace win32 {
namespace {

// "\\?\C:\x" → "C:\x", "\\?\UNC\s\x" → "\\s\x"; other text unchanged.
std::wstring without_long_prefix(std::wstring p) {
  if (p.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + p.substr(8);
  if (p.starts_with(L"\\\\?\\")) return p.substr(4);
  return p;
}

// Opens what the path names, links followed, for queries only.
HANDLE open_for_query(std::string_view path) {
  return CreateFileW(path_w(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The long form of an existing path, or nothing.
std::optional<std::wstring> long_form(const std::wstring& path) {
  // The round trip through path_w adds the "\\?\" prefix to long paths. GetLongPathNameW fails
  // when the path does not exist, which gives nothing.
  const std::wstring w = path_w(narrow(path));
  DWORD n = GetLongPathNameW(w.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring out(n, L'\0');
  n = GetLongPathNameW(w.c_str(), out.data(), n);
  if (n == 0 || n >= out.size()) return std::nullopt;
  out.resize(n);
  return without_long_prefix(std::move(out));
}

}  // namespace
}  // namespace win32

Status Win32System::create_dir(std::string_view path) {
  if (!CreateDirectoryW(path_w(path).c_str(), nullptr)) return fail_last();
  return {};
}

Result<std::string> Win32System::full_path(std::string_view path) {
  const std::wstring w = wide(path);
  // An empty name would make GetFullPathNameW fail with an unclear error, so it is refused up
  // front.
  if (w.empty()) return fail_code(ERROR_INVALID_NAME);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return fail_last();
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return fail_last();
  full.resize(n);
  // Short names are expanded in the longest part of the path that exists.
  const std::size_t root = root_length(narrow(full));
  std::wstring head = full;
  std::wstring rest;
  // The last component moves from head to rest until head exists. "C:\LONGNA~1\new\f.txt" tries
  // the whole path, then "C:\LONGNA~1\new", then "C:\LONGNA~1"; if that last one exists, the
  // result is its long form plus "\new\f.txt". The loop stops at the root and then keeps the full
  // path unexpanded.
  for (;;) {
    if (const auto expanded = long_form(head)) {
      full = *expanded + rest;
      break;
    }
    const std::size_t cut = head.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut < root) break;
    rest = head.substr(cut) + rest;
    head.resize(cut);
    if (head.size() < root) break;
  }
  return narrow(full);
}

Result<std::string> Win32System::final_path(std::string_view path) {
  const HANDLE h = open_for_query(path);
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // When the buffer is too small, the answer is the size needed including the NUL; when it fits,
    // the length without it. VOLUME_NAME_DOS answers the "\\?\" form, which is stripped on return.
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      const DWORD error = GetLastError();
      CloseHandle(h);
      return fail_code(error);
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n + 1);
  }
  CloseHandle(h);
  return narrow(without_long_prefix(std::move(buffer)));
}

Result<FileIdentity> Win32System::identity(std::string_view path) {
  const HANDLE h = open_for_query(path);
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  FILE_ID_INFO id{};
  // The 128-bit file id goes in two 8-byte halves, into file and file_high.
  if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
    CloseHandle(h);
    FileIdentity out{id.VolumeSerialNumber, 0, 0};
    std::memcpy(&out.file, id.FileId.Identifier, 8);
    std::memcpy(&out.file_high, id.FileId.Identifier + 8, 8);
    return out;
  }
  // Systems without 128-bit file numbers.
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) return fail_code(error);
  // The fallback's 64-bit index leaves file_high at 0.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0};
}

}  // namespace os

namespace os {
namespace win32 {
namespace {

// Wraps a handle that open_file has checked to be a plain file. Each read_at names its own offset
// instead of relying on a shared position.
class Win32FileReader : public FileReader {
 public:
  explicit Win32FileReader(HANDLE handle) : handle_(handle) {}
  ~Win32FileReader() override { CloseHandle(handle_); }
  Result<std::uint64_t> size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) return fail_last();
    return static_cast<std::uint64_t>(size.QuadPart);
  }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) override {
    // Reads at most 1 GiB per call and may return fewer bytes than asked. A read starting at or
    // past the end returns 0 instead of an error.
    const DWORD chunk = out.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(out.size());
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!ReadFile(handle_, out.data(), chunk, &n, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) return 0;
      return fail_code(error);
    }
    return n;
  }

 private:
  HANDLE handle_;
};

}  // namespace
}  // namespace win32

Result<DirEntry> Win32System::entry_info(std::string_view path) {
  // A search for the name itself reports the entry as its folder's listing does; a
  // name with wildcards would match others.
  const bool prefixed = path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\");
  // The search starts after a "\\?\" or "\\.\" prefix, whose '?' is not a wildcard.
  if (path.find_first_of("*?", prefixed ? 4 : 0) != std::string_view::npos) return fail_code(ERROR_INVALID_NAME);
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(path_w(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return fail_last();
  FindClose(find);
  DirEntry entry;
  // cFileName is only the final component, as a listing of the parent would show it.
  entry.name = narrow(data.cFileName);
  entry.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
  entry.is_name_surrogate = is_link(data.dwFileAttributes, tag);
  entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return entry;
}

Result<std::unique_ptr<FileReader>> Win32System::open_file(std::string_view path) {
  // The reparse point itself is opened, not what it points to; such a handle is refused.
  HANDLE h = CreateFileW(path_w(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    return fail_code(error);
  }
  // A directory or any reparse point gets ERROR_CANT_ACCESS_FILE, and the handle is closed first.
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(h);
    return fail_code(ERROR_CANT_ACCESS_FILE);
  }
  return std::make_unique<Win32FileReader>(h);
}

Status Win32System::rename_file(std::string_view from, std::string_view to) {
  // An existing target is replaced.
  if (!MoveFileExW(path_w(from).c_str(), path_w(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return fail_last();
  return {};
}

Status Win32System::delete_at_restart(std::string_view path) {
  // A null target with DELAY_UNTIL_REBOOT asks for the path to be deleted at the next restart, not
  // now.
  if (!MoveFileExW(path_w(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return fail_last();
  return {};
}

}  // namespace os

// Files the process writes and then uses: a folder for this process alone, copies read
// from a held source, and a file copy made exclusively and held.
#include "os/win32/util.hpp"

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "os/private_access.hpp"
#include "os/win32/win32_system.hpp"
// after windows.h
#include <aclapi.h>
#include <sddl.h>

namespace os {
namespace win32 {
namespace {

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  void reset() {
    if (ok()) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
  HANDLE release() {
    const HANDLE out = h;
    h = INVALID_HANDLE_VALUE;
    return out;
  }
};

class HeldHandle : public Held {
 public:
  explicit HeldHandle(HANDLE h) : h_(h) {}
  ~HeldHandle() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};

bool runs_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

// The process's own user, as a SID copied out of its token.
std::vector<std::uint8_t> own_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  std::vector<std::uint8_t> sid;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD length = GetLengthSid(user->User.Sid);
    sid.assign(static_cast<const std::uint8_t*>(user->User.Sid), static_cast<const std::uint8_t*>(user->User.Sid) + length);
  }
  CloseHandle(token);
  return sid;
}

std::vector<std::uint8_t> well_known_sid(WELL_KNOWN_SID_TYPE type) {
  std::vector<std::uint8_t> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

// A security descriptor whose protected DACL grants full access, inherited by what is
// made below, to the administrators and the system (and to the own user when not
// elevated); owned by the administrators when elevated.
class PrivateDescriptor {
 public:
  // readers: also read and execute for the users, as under Program Files.
  bool build(bool readers = false) {
    const bool elevated = runs_elevated();
    elevated_ = elevated;
    admins_ = well_known_sid(WinBuiltinAdministratorsSid);
    system_ = well_known_sid(WinLocalSystemSid);
    if (admins_.empty() || system_.empty()) return false;
    std::vector<std::pair<std::vector<std::uint8_t>*, DWORD>> granted = {{&admins_, FILE_ALL_ACCESS},
                                                                         {&system_, FILE_ALL_ACCESS}};
    if (!elevated) {
      user_ = own_user_sid();
      if (user_.empty()) return false;
      granted.emplace_back(&user_, FILE_ALL_ACCESS);
    }
    if (readers) {
      users_ = well_known_sid(WinBuiltinUsersSid);
      if (users_.empty()) return false;
      granted.emplace_back(&users_, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE);
    }
    DWORD size = sizeof(ACL);
    for (const auto& [sid, mask] : granted) size += sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(sid->size());
    acl_.assign((size + 3) & ~3u, 0);
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION)) return false;
    for (auto& [sid, mask] : granted) {
      if (!AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, mask, sid->data())) {
        return false;
      }
    }
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return false;
    if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) return false;
    if (!SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) return false;
    if (elevated && !SetSecurityDescriptorOwner(&descriptor_, admins_.data(), FALSE)) return false;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return true;
  }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  SECURITY_DESCRIPTOR* descriptor() { return &descriptor_; }
  PACL acl() { return reinterpret_cast<PACL>(acl_.data()); }
  bool elevated() const { return elevated_; }
  PSID admins() { return admins_.data(); }

 private:
  std::vector<std::uint8_t> admins_, system_, user_, users_, acl_;
  bool elevated_ = false;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

constexpr DWORD kCopyChunk = 1 << 20;

// Reads up to size bytes; fewer only at the end of the file.
bool read_some(HANDLE h, std::uint8_t* data, DWORD size, DWORD& got) {
  got = 0;
  while (got < size) {
    DWORD n = 0;
    if (!ReadFile(h, data + got, size - got, &n, nullptr)) return false;
    if (n == 0) break;
    got += n;
  }
  return true;
}

bool write_all(HANDLE h, const std::uint8_t* data, DWORD size) {
  while (size > 0) {
    DWORD n = 0;
    if (!WriteFile(h, data, size, &n, nullptr)) return false;
    if (n == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

// Copies what is left of in to out; the error code on failure.
DWORD copy_contents(HANDLE in, HANDLE out) {
  const auto buffer = std::make_unique<std::uint8_t[]>(kCopyChunk);
  for (;;) {
    DWORD got = 0;
    if (!read_some(in, buffer.get(), kCopyChunk, got)) return GetLastError();
    if (got == 0) return ERROR_SUCCESS;
    if (!write_all(out, buffer.get(), got)) return GetLastError();
  }
}

// Whether both files hold the same bytes from their current positions on.
bool same_contents(HANDLE a, HANDLE b) {
  const auto x = std::make_unique<std::uint8_t[]>(kCopyChunk);
  const auto y = std::make_unique<std::uint8_t[]>(kCopyChunk);
  for (;;) {
    DWORD nx = 0, ny = 0;
    if (!read_some(a, x.get(), kCopyChunk, nx) || !read_some(b, y.get(), kCopyChunk, ny)) return false;
    if (nx != ny || std::memcmp(x.get(), y.get(), nx) != 0) return false;
    if (nx == 0) return true;
  }
}

HANDLE open_source(std::string_view path) {
  return CreateFileW(path_w(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// What changes a folder or what it holds.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                      FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                      GENERIC_ALL | MAXIMUM_ALLOWED;

// The administrators, the system and the system's installer service.
bool is_trusted(PSID sid) {
  if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid)) return true;
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return false;
  const bool installer = std::wstring_view(text) == L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  LocalFree(text);
  return installer;
}

// A folder's owner and DACL as read through a handle; freed with the object.
struct ReadDescriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  ~ReadDescriptor() {
    if (sd != nullptr) LocalFree(sd);
  }
  DWORD read(HANDLE h) {
    return GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                           &dacl, nullptr, &sd);
  }
};

// Whether anyone but the administrators and the system may change the file or folder
// of handle h (opened with READ_CONTROL), as its owner and DACL say.
Result<bool> others_may_change(HANDLE h) {
  ReadDescriptor read;
  if (const DWORD e = read.read(h); e != ERROR_SUCCESS) return fail_code(e);
  if (read.owner == nullptr || !is_trusted(read.owner)) return true;  // an owner may change the access
  if (read.dacl == nullptr) return true;                               // no DACL: everybody
  for (DWORD i = 0; i < read.dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(read.dacl, i, &ace)) return fail_last();
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // for what is made below only
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;  // a kind not read here
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kChangeRights) != 0 && !is_trusted(sid)) return true;
  }
  return false;
}

// The path of the file or folder of handle h as the file system names it (no drive).
std::wstring name_of(HANDLE h) {
  std::vector<std::uint8_t> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) return {};
  return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

class HeldFolder : public HeldDir {
 public:
  explicit HeldFolder(HANDLE h) : h_(h) {}
  ~HeldFolder() override { CloseHandle(h_); }

  Result<bool> others_may_write() override { return others_may_change(h_); }

  Result<bool> is_private() override {
    PrivateDescriptor expected;
    if (!expected.build()) return fail_last();
    ReadDescriptor read;
    if (const DWORD e = read.read(h_); e != ERROR_SUCCESS) return fail_code(e);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(read.sd, &control, &revision)) return fail_last();
    if ((control & SE_DACL_PROTECTED) == 0 || read.dacl == nullptr) return false;
    if (expected.elevated() && (read.owner == nullptr || !EqualSid(read.owner, expected.admins()))) return false;
    const PACL want = expected.acl();
    if (read.dacl->AceCount != want->AceCount) return false;
    for (DWORD i = 0; i < want->AceCount; ++i) {
      void* a = nullptr;
      void* b = nullptr;
      if (!GetAce(read.dacl, i, &a) || !GetAce(want, i, &b)) return fail_last();
      const auto size = static_cast<const ACE_HEADER*>(b)->AceSize;
      if (static_cast<const ACE_HEADER*>(a)->AceSize != size || std::memcmp(a, b, size) != 0) return false;
    }
    return true;
  }

  HANDLE handle() const { return h_; }

  Status protect() override {
    PrivateDescriptor descriptor;
    if (!descriptor.build(true)) return fail_last();
    // Another handle to the same folder, for changing its owner and access.
    Handle writer(ReOpenFile(h_, READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!writer.ok()) return fail_last();
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    if (descriptor.elevated()) what |= OWNER_SECURITY_INFORMATION;
    const DWORD e = SetSecurityInfo(writer.h, SE_FILE_OBJECT, what, descriptor.elevated() ? descriptor.admins() : nullptr,
                                    nullptr, descriptor.acl(), nullptr);
    if (e != ERROR_SUCCESS) return fail_code(e);
    return {};
  }

 private:
  HANDLE h_;
};

// Gives the file of handle h the name `to`, replacing a file (or a link) of that name.
bool rename_by_handle(HANDLE h, std::string_view to) {
  std::wstring name = path_w(to);
  const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n != 0) {
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
    if (got != 0 && got < n) {
      full.resize(got);
      name = std::move(full);
    }
  }
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + bytes + sizeof(wchar_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, name.data(), bytes);
  return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != 0;
}

// Deletes the file of handle h (opened with DELETE access) and gives the error.
std::unexpected<Error> discard(HANDLE h, DWORD error) {
  FILE_DISPOSITION_INFO gone{TRUE};
  SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
  return fail_code(error);
}

}  // namespace
}  // namespace win32

using namespace win32;

Result<std::unique_ptr<Held>> Win32System::create_private_dir(std::string_view path) {
  PrivateDescriptor descriptor;
  if (!descriptor.build()) return fail_last();
  const std::wstring w = path_w(path);
  if (!CreateDirectoryW(w.c_str(), descriptor.attributes())) return fail_last();
  // Held without delete sharing: the folder cannot be renamed or removed while held.
  // (listing access takes part in sharing; attribute access alone would not hold it)
  const HANDLE h = CreateFileW(w.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    RemoveDirectoryW(w.c_str());
    return fail_code(error);
  }
  return std::make_unique<HeldHandle>(h);
}

Status Win32System::copy_held_file(std::string_view from, std::string_view to) {
  Handle in(open_source(from));
  if (!in.ok()) return fail_last();
  const std::wstring target = path_w(to);
  DWORD error = ERROR_SUCCESS;
  {
    Handle out(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.ok()) return fail_last();
    error = copy_contents(in.h, out.h);
    if (error == ERROR_SUCCESS && !CloseHandle(out.release())) error = GetLastError();
  }
  if (error == ERROR_SUCCESS) return {};
  DeleteFileW(target.c_str());  // no half copy stays behind
  return fail_code(error);
}

Result<std::unique_ptr<Held>> Win32System::create_file_copy(std::string_view from, std::string_view to) {
  Handle in(open_source(from));
  if (!in.ok()) return fail_last();
  const std::wstring target = path_w(to);
  BY_HANDLE_FILE_INFORMATION made{};
  {
    Handle out(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.ok()) return fail_last();
    if (const DWORD error = copy_contents(in.h, out.h); error != ERROR_SUCCESS) return fail_code(error);
    if (!GetFileInformationByHandle(out.h, &made)) return fail_last();
    if (!CloseHandle(out.release())) return fail_last();
  }
  // A program cannot be started from a file held open for writing: the file is opened
  // again for reading, and taken only when it is still the file made here (not a link
  // put in its place) and holds the source's bytes.
  Handle held(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!held.ok()) return fail_last();
  BY_HANDLE_FILE_INFORMATION now{};
  if (!GetFileInformationByHandle(held.h, &now)) return fail_last();
  if (now.dwVolumeSerialNumber != made.dwVolumeSerialNumber || now.nFileIndexHigh != made.nFileIndexHigh ||
      now.nFileIndexLow != made.nFileIndexLow || (now.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail_code(ERROR_FILE_EXISTS);
  }
  // Nobody can write it from here on: what it holds now is what is started.
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(in.h, start, nullptr, FILE_BEGIN)) return fail_last();
  if (!same_contents(in.h, held.h)) return fail_code(ERROR_FILE_EXISTS);
  return std::make_unique<HeldHandle>(held.release());
}

Result<std::unique_ptr<HeldDir>> Win32System::hold_dir(std::string_view path) {
  // Listing access takes part in sharing: without delete sharing nobody can rename or
  // remove the folder while it is held.
  Handle h(CreateFileW(path_w(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.ok()) return fail_last();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.h, &info)) return fail_last();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail_code(ERROR_CANT_ACCESS_FILE);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail_code(ERROR_DIRECTORY);
  // The name's own entry as well: Wine opens what a link of the host names even when asked
  // for the link, but lists the link as a reparse point. Held, the folder opened cannot be
  // moved away from its name meanwhile.
  const DWORD listed = GetFileAttributesW(path_w(path).c_str());
  if (listed == INVALID_FILE_ATTRIBUTES) return fail_last();
  if ((listed & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail_code(ERROR_CANT_ACCESS_FILE);
  return std::make_unique<HeldFolder>(h.release());
}

Result<std::unique_ptr<Held>> Win32System::replace_with_copy(std::string_view from, std::string_view fresh,
                                                             std::string_view to, bool hold) {
  Handle in(open_source(from));
  if (!in.ok()) return fail_last();
  Handle out(CreateFileW(path_w(fresh).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.ok()) return fail_last();
  if (const DWORD error = copy_contents(in.h, out.h); error != ERROR_SUCCESS) return discard(out.h, error);
  const bool in_place = fresh == to;
  if (!hold) {
    if (!in_place && !rename_by_handle(out.h, to)) return discard(out.h, GetLastError());
    if (!CloseHandle(out.release())) return fail_last();
    return std::unique_ptr<Held>();
  }
  // From the writer to a reader that shares neither writing nor deleting, with a handle
  // open all the while: the middle one shares what the writer holds, and the last one
  // opens only when nobody else holds the file for writing or deleting.
  Handle between(ReOpenFile(out.h, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
  if (!between.ok()) return discard(out.h, GetLastError());
  CloseHandle(out.release());
  Handle held(ReOpenFile(between.h, GENERIC_READ | DELETE, FILE_SHARE_READ, 0));
  if (!held.ok()) {
    const DWORD error = GetLastError();
    between.reset();
    DeleteFileW(path_w(fresh).c_str());
    return fail_code(error);
  }
  between.reset();
  // Nobody can write it from here on: what it holds now is what runs.
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(in.h, start, nullptr, FILE_BEGIN) || !SetFilePointerEx(held.h, start, nullptr, FILE_BEGIN)) {
    return discard(held.h, GetLastError());
  }
  if (!same_contents(in.h, held.h)) return discard(held.h, ERROR_FILE_INVALID);
  if (!in_place && !rename_by_handle(held.h, to)) return discard(held.h, GetLastError());
  return std::unique_ptr<Held>(std::make_unique<HeldHandle>(held.release()));
}

Status Win32System::overwrite_own_file(HeldDir& folder, std::string_view to, std::string_view from) {
  auto* held = dynamic_cast<HeldFolder*>(&folder);
  if (held == nullptr) return fail_code(ERROR_INVALID_PARAMETER);
  const std::wstring target = path_w(to);
  const std::size_t slash = target.find_last_of(L"\\/");
  const std::wstring_view name = std::wstring_view(target).substr(slash == std::wstring::npos ? 0 : slash + 1);
  // Shared for reading only: the open fails while anybody else holds the file for writing
  // or deleting, and nobody can meanwhile.
  Handle out(CreateFileW(target.c_str(), GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!out.ok()) return fail_last();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(out.h, &info)) return fail_last();
  constexpr DWORD kNotPlain = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  if ((info.dwFileAttributes & kNotPlain) != 0 || info.nNumberOfLinks != 1) return fail_code(ERROR_CANT_ACCESS_FILE);
  // The name's own entry as well (Wine opens what a link of the host names), and the file
  // is the one of that name in the held folder, whose path cannot change while it is held.
  const DWORD listed = GetFileAttributesW(target.c_str());
  if (listed == INVALID_FILE_ATTRIBUTES) return fail_last();
  if ((listed & kNotPlain) != 0) return fail_code(ERROR_CANT_ACCESS_FILE);
  const std::wstring folder_name = name_of(held->handle());
  if (folder_name.empty() || name.empty() || !same_name(name_of(out.h), folder_name + L"\\" + std::wstring(name))) {
    return fail_code(ERROR_CANT_ACCESS_FILE);
  }
  const auto others = others_may_change(out.h);
  if (!others) return std::unexpected(others.error());
  if (*others) return fail_code(ERROR_CANT_ACCESS_FILE);
  Handle in(open_source(from));
  if (!in.ok()) return fail_last();
  BY_HANDLE_FILE_INFORMATION source{};
  if (!GetFileInformationByHandle(in.h, &source)) return fail_last();
  if (source.dwVolumeSerialNumber == info.dwVolumeSerialNumber && source.nFileIndexHigh == info.nFileIndexHigh &&
      source.nFileIndexLow == info.nFileIndexLow) {
    return fail_code(ERROR_FILE_EXISTS);
  }
  // Written over what it holds, then cut to the new length.
  if (const DWORD error = copy_contents(in.h, out.h); error != ERROR_SUCCESS) return fail_code(error);
  if (!SetEndOfFile(out.h)) return fail_last();
  if (!CloseHandle(out.release())) return fail_last();
  return {};
}

std::string private_access_text() {
  PrivateDescriptor descriptor;
  if (!descriptor.build()) return "";
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.descriptor(), SDDL_REVISION_1,
                                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                            &text, nullptr)) {
    return "";
  }
  std::string out = narrow(text);
  LocalFree(text);
  return out;
}

std::uint64_t Win32System::random_bits() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace os

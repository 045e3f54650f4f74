// Registry in files: a folder per key, its values in the key's "#values" file,
// one line each: type, data in hex, name.
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "os/host/host_system.hpp"
#include "os/text.hpp"

namespace os {
namespace fs = std::filesystem;

namespace {

// encode escapes '#', so no key folder can carry this name; a key named "#values" is stored as
// "%23values".
constexpr const char* kValuesFile = "#values";
// The only access bits this backend checks; other bits of the mask have no effect here.
constexpr std::uint32_t kQueryValue = 0x0001;  // KEY_QUERY_VALUE
constexpr std::uint32_t kSetValue = 0x0002;    // KEY_SET_VALUE

std::unexpected<Error> fail_errno(int code) { return std::unexpected(errno_error(code)); }

// Only A to Z are lowered; bytes of multi-byte UTF-8 are compared exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

// Key names may hold any character but the backslash; these three cannot stand in a
// host file name as they are.
std::string encode(std::string_view name) {
  std::string out;
  for (const char c : name) {
    // Each of these becomes '%' and two upper-case hex digits, for example "a/b" becomes "a%2Fb";
    // escaping '%' keeps decoding unambiguous, and escaping the newline keeps a value name on its
    // own line of the values file.
    if (c == '/' || c == '%' || c == '#' || c == '\n') {
      char buf[4];
      // Four bytes hold "%2F" and the terminating NUL.
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// Reverses encode: "a%2Fb" becomes "a/b".
std::string decode(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size()) {
      out += static_cast<char>(std::stoi(std::string(name.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

struct StoredValue {
  std::string name;
  RegValue value;
};

// A missing values file gives an empty list, because the stream fails at the first getline; the
// line "4 2a000000 Count" gives type 4, the bytes 2a 00 00 00 and the name "Count".
std::vector<StoredValue> load(const fs::path& folder) {
  std::vector<StoredValue> values;
  std::ifstream in(folder / kValuesFile);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    StoredValue v;
    std::string hex;
    fields >> v.value.type >> hex;
    // "-" stands for empty data, so the name field never moves into the hex position.
    if (hex == "-") hex.clear();
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      v.value.data.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // Only the single separator is skipped, so a name may begin with or contain blanks.
    fields.get();  // the blank before the name
    std::string rest;
    std::getline(fields, rest);
    v.name = decode(rest);
    values.push_back(std::move(v));
  }
  return values;
}

// Every line goes to a temporary file that then replaces the values file by a rename in the same
// folder, so a reader sees either the old list or the new one.
Status store(const fs::path& folder, const std::vector<StoredValue>& values) {
  const fs::path tmp = folder / "#values.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    // ofstream does not promise to set errno, so EACCES is used when it is 0.
    if (!out) return fail_errno(errno ? errno : EACCES);
    for (const auto& v : values) {
      out << v.value.type << ' ';
      if (v.value.data.empty()) out << '-';
      for (const auto b : v.value.data) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        out << buf;
      }
      out << ' ' << encode(v.name) << '\n';
    }
    // The stream is checked after the last line, and the block's end closes it before the rename.
    if (!out) return fail_errno(EIO);
  }
  std::error_code ec;
  fs::rename(tmp, folder / kValuesFile, ec);
  if (ec) return fail_errno(ec.value());
  return {};
}

// A key is just its folder and the access mask given when it was opened; every call reads the
// values file afresh, so two keys on one folder see each other's writes.
class HostKey : public RegistryKey {
 public:
  HostKey(fs::path folder, std::uint32_t access) : folder_(std::move(folder)), access_(access) {}

  Status set_string(std::string_view name, std::string_view value) override {
    // Low byte first for each UTF-16 unit, then a two-byte NUL: "A" gives 41 00 00 00.
    const std::u16string units = utf8_to_utf16(value);
    RegValue v{kRegSz, {}};
    for (const char16_t u : units) {
      v.data.push_back(static_cast<std::uint8_t>(u & 0xFF));
      v.data.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    v.data.push_back(0);
    v.data.push_back(0);
    return set(name, std::move(v));
  }

  Status set_dword(std::string_view name, std::uint32_t value) override {
    RegValue v{kRegDword, {}};
    // Little-endian: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return set(name, std::move(v));
  }

  Result<RegValue> query_value(std::string_view name) override {
    if (!(access_ & kQueryValue)) return fail_errno(EACCES);
    if (!fs::is_directory(folder_)) return fail_errno(ENOENT);  // deleted while open
    for (auto& v : load(folder_))
      if (iequal(v.name, name)) return std::move(v.value);
    return fail_errno(ENOENT);
  }

  Status delete_value(std::string_view name) override {
    if (!(access_ & kSetValue)) return fail_errno(EACCES);
    // A folder that no longer exists loads as an empty list, so the lookup below reports ENOENT.
    auto values = load(folder_);
    const auto it = std::find_if(values.begin(), values.end(), [&](const StoredValue& v) { return iequal(v.name, name); });
    if (it == values.end()) return fail_errno(ENOENT);
    values.erase(it);
    return store(folder_, values);
  }

 private:
  // An existing value keeps its stored name's spelling and its place; a new name goes at the end.
  Status set(std::string_view name, RegValue value) {
    if (!(access_ & kSetValue)) return fail_errno(EACCES);
    if (!fs::is_directory(folder_)) return fail_errno(ENOENT);
    auto values = load(folder_);
    const auto it = std::find_if(values.begin(), values.end(), [&](const StoredValue& v) { return iequal(v.name, name); });
    if (it != values.end()) {
      it->value = std::move(value);
    } else {
      values.push_back({std::string(name), std::move(value)});
    }
    return store(folder_, values);
  }

  fs::path folder_;
  std::uint32_t access_;
};

}  // namespace

// Empty parts from leading, doubled or trailing backslashes are skipped; when a part does not
// exist exactly, the first folder matching it without regard to ASCII case is used, and otherwise
// the path is kept as it is so that create_key can make it: "Software\\Foo" with a folder
// "software" present gives registry/HKLM/software/Foo.
fs::path HostSystem::key_folder(Hive hive, std::string_view path) const {
  fs::path folder = root_ / "registry";
  switch (hive) {
    case Hive::LocalMachine: folder /= "HKLM"; break;
    case Hive::Users: folder /= "HKU"; break;
    case Hive::CurrentUser: folder = folder / "HKU" / std::string(kUserSid); break;
  }
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string part = encode(path.substr(i, j - i));
    // Moving past the backslash; at the last part j equals the size, so the loop ends.
    i = j + 1;
    if (part.empty()) continue;
    fs::path next = folder / part;
    std::error_code ec;
    if (!fs::exists(next, ec)) {
      for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // Both sides are compared in their encoded form.
        if (entry.is_directory(ec) && iequal(entry.path().filename().string(), part)) {
          next = entry.path();
          break;
        }
      }
    }
    folder = std::move(next);
  }
  return folder;
}

Result<Key> HostSystem::create_key(Hive hive, std::string_view path, std::uint32_t access) {
  const fs::path folder = key_folder(hive, path);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail_errno(ec.value());
  return Key(std::make_unique<HostKey>(folder, access));
}

Result<Key> HostSystem::open_key(Hive hive, std::string_view path, std::uint32_t access) {
  const fs::path folder = key_folder(hive, path);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail_errno(ENOENT);
  return Key(std::make_unique<HostKey>(folder, access));
}

Status HostSystem::delete_tree(Hive hive, std::string_view path) {
  // An empty path, or one of backslashes only, names the hive root, which is refused.
  if (path.find_first_not_of('\\') == std::string_view::npos) return fail_errno(EINVAL);  // a hive root stays
  const fs::path folder = key_folder(hive, path);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail_errno(ENOENT);
  fs::remove_all(folder, ec);
  if (ec) return fail_errno(ec.value());
  return {};
}

Result<std::vector<std::string>> HostSystem::subkeys(Hive hive, std::string_view path) {
  const fs::path folder = key_folder(hive, path);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail_errno(ec.value());
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail_errno(ec.value());
    // Only folders are keys; the values file is skipped here.
    if (!it->is_directory(ec)) continue;
    std::string name = decode(it->path().filename().string());
    // A name that is not text fails the whole call, as an unpaired surrogate does there.
    if (!is_valid_utf8(name)) return fail_errno(EILSEQ);
    names.push_back(std::move(name));
  }
  // The registry's order: UTF-16 code units compared with ASCII letters lowered.
  const auto key = [](const std::string& name) {
    // For example "b" and "A" give the sort keys "b" and "a", so "A" comes first.
    std::u16string units = utf8_to_utf16(name);
    for (auto& u : units)
      if (u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u - u'A' + u'a');
    return units;
  };
  std::vector<std::pair<std::u16string, std::string>> sorted;
  for (auto& name : names) sorted.emplace_back(key(name), std::move(name));
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  names.clear();
  for (auto& entry : sorted) names.push_back(std::move(entry.second));
  return names;
}

}  // namespace os

namespace os {

// The stand-in keeps its deletions at the next start where Windows does, in the same
// form, so that they can be read back as they would be there. Nothing restarts here.
Status HostSystem::delete_at_restart(std::string_view path) {
  const auto full = full_path(path);
  if (!full) return std::unexpected(full.error());
  if (!inside_root(to_host(*full))) return fail_errno(EACCES);
  const fs::path folder = key_folder(Hive::LocalMachine, kPendingRenamesKey);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail_errno(ec.value());
  auto values = load(folder);
  auto it = std::find_if(values.begin(), values.end(),
                         [](const StoredValue& v) { return iequal(v.name, kPendingRenamesValue); });
  // A missing value, or one of another type, is replaced by an empty list: a single NUL unit, the
  // list's closing empty string.
  if (it == values.end() || it->value.type != kRegMultiSz) {
    if (it != values.end()) values.erase(it);
    values.push_back({std::string(kPendingRenamesValue), RegValue{kRegMultiSz, {0, 0}}});
    it = std::prev(values.end());
  }
  auto& data = it->value.data;
  // A list ends in an empty string; the new pair goes before it.
  if (data.size() >= 2 && data[data.size() - 1] == 0 && data[data.size() - 2] == 0) data.resize(data.size() - 2);
  // Each text is UTF-16LE followed by a NUL unit.
  const auto append = [&data](std::string_view text) {
    for (const char16_t u : utf8_to_utf16(text)) {
      data.push_back(static_cast<std::uint8_t>(u & 0xFF));
      data.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    data.push_back(0);
    data.push_back(0);
  };
  append("\\??\\" + *full);
  append("");
  data.push_back(0);
  data.push_back(0);
  return store(folder, values);
}

}  // namespace os

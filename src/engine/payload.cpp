#include "engine/payload.hpp"

#include <array>

#include "engine/constants.hpp"
#include "engine/locations.hpp"
#include "engine/operation.hpp"
#include "engine/zip_reader.hpp"

namespace engine {
namespace {

constexpr std::size_t kCopyBufferSize = 8 * 1024;
constexpr std::string_view kNoPayload =
    "Не найдены файлы приложения (payload). В сборке они кладутся рядом с установщиком.";

// A "payload" folder beside the program, then one in the working folder.
os::Result<std::string> fallback_payload(os::System& sys) {
  if (const auto exe = sys.current_exe()) {
    if (const auto dir = parent_folder(*exe)) {
      std::string beside = join(*dir, product::kFallbackPayloadFolderName);
      if (is_folder(sys, beside)) return beside;
    }
  }
  std::string relative(product::kFallbackPayloadFolderName);
  if (is_folder(sys, relative)) return relative;
  return message(std::string(kNoPayload));
}

// Unpacks one entry below folder; false on any failure. An entry whose name leads
// outside the folder is passed over.
bool unpack_entry(os::System& sys, const zip::Archive& archive, std::size_t index, const std::string& folder) {
  const zip::Entry& entry = archive.entries()[index];
  if (entry.encrypted()) return false;
  auto reader = archive.open_entry(index);
  if (!reader) return false;
  if (!zip::is_enclosed(entry.name)) return true;

  const std::string target = join(folder, entry.name);
  if (zip::is_folder_name(entry.name)) return sys.create_dirs(target).has_value();
  if (const auto parent = parent_folder(target)) {
    if (!sys.create_dirs(*parent)) return false;
  }
  auto file = sys.create_file(target);
  if (!file) return false;
  std::array<std::uint8_t, kCopyBufferSize> buffer;
  for (;;) {
    const auto n = reader->read(buffer);
    if (!n) return false;
    if (*n == 0) break;
    if (!(*file)->write(std::as_bytes(std::span(buffer).first(*n)))) return false;
  }
  return (*file)->close().has_value();
}

}  // namespace

os::Result<std::string> prepare_payload(os::System& sys, std::span<const std::uint8_t> bytes) {
  const auto folder = payload_folder(sys);
  if (!folder) return fallback_payload(sys);
  // Whatever stands there goes: a folder with what is below it, a file, or a link as a
  // link. The folder is then made afresh or not used, so nothing is unpacked through
  // something another program put there.
  (void)sys.remove_tree(*folder);
  (void)sys.remove_file(*folder);
  if (const auto parent = parent_folder(*folder)) (void)sys.create_dirs(*parent);
  if (!sys.create_dir(*folder)) return fallback_payload(sys);
  const auto archive = zip::Archive::open(bytes);
  if (!archive) return fallback_payload(sys);
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    if (!unpack_entry(sys, *archive, i, *folder)) return fallback_payload(sys);
  }
  return *folder;
}

os::Result<std::string> prepare_payload(os::System& sys) { return prepare_payload(sys, embedded_payload()); }

std::vector<std::string> payload_entry_names(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> names;
  if (const auto archive = zip::Archive::open(bytes)) {
    for (const auto& entry : archive->entries()) names.push_back(entry.name);
  }
  return names;
}

}  // namespace engine

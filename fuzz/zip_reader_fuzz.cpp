// Feeds arbitrary bytes to the zip reader: open, list, check every name, read every
// entry to its end. Any read outside the bytes, leak, hang or undefined behaviour is a
// finding; so is an entry that yields more bytes than it declares.
#include <array>
#include <cstdint>
#include <cstdlib>

#include "engine/zip_reader.hpp"

namespace zip = engine::zip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto archive = zip::Archive::open(std::span(data, size));
  if (!archive) return 0;
  std::array<std::uint8_t, 8192> buffer;
  std::uint64_t budget = std::uint64_t{64} << 20;  // output per input, to keep runs quick
  for (std::size_t i = 0; i < archive->entries().size() && budget > 0; ++i) {
    const zip::Entry& entry = archive->entries()[i];
    if (zip::is_enclosed(entry.name) && !entry.name.empty() && entry.name.front() == '\\') std::abort();
    (void)zip::is_folder_name(entry.name);
    auto reader = archive->open_entry(i);
    if (!reader) continue;
    std::uint64_t produced = 0;
    bool ended = false;
    while (!ended && budget > 0) {
      const auto n = reader->read(buffer);
      if (!n || *n == 0) {
        ended = true;
        break;
      }
      if (*n > buffer.size()) std::abort();
      produced += *n;
      if (produced > entry.size) std::abort();
      budget = budget > *n ? budget - *n : 0;
    }
    if (ended && reader->read(buffer).value_or(0) != 0) std::abort();  // ended or failed for good
  }
  return 0;
}

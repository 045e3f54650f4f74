// Feeds arbitrary bytes to the zip reader: open, list, check every name, read every
// entry to its end. Any read outside the bytes, leak, hang or undefined behaviour is a
// finding; so is an entry that yields more bytes than it declares, and a deflated entry
// that zlib decodes whole, to its declared size and CRC-32, but the reader refuses or
// reads otherwise.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/zip_reader.hpp"

namespace zip = engine::zip;

namespace {

std::uint32_t u16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

// The entry's data as zlib decodes it, when it decodes to its end with exactly the
// declared size and CRC-32.
std::optional<std::vector<std::uint8_t>> zlib_reference(std::span<const std::uint8_t> bytes, const zip::Entry& entry) {
  const std::uint64_t header = entry.local_header_offset;
  if (entry.method != 8 || header + 30 > bytes.size()) return std::nullopt;
  const std::uint64_t start = header + 30 + u16(&bytes[header + 26]) + u16(&bytes[header + 28]);
  if (start + entry.packed_size > bytes.size()) return std::nullopt;
  std::vector<std::uint8_t> out(std::size_t{entry.size} + 1);
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(bytes.data() + start);
  z.avail_in = entry.packed_size;
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const std::size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  if (status != Z_STREAM_END || produced != entry.size) return std::nullopt;
  out.resize(produced);
  if (crc32(0, out.data(), static_cast<uInt>(out.size())) != entry.crc32) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto archive = zip::Archive::open(bytes);
  if (!archive) return 0;
  std::array<std::uint8_t, 8192> buffer;
  std::uint64_t budget = std::uint64_t{64} << 20;  // output per input, to keep runs quick
  for (std::size_t i = 0; i < archive->entries().size() && budget > 0; ++i) {
    const zip::Entry& entry = archive->entries()[i];
    if (zip::is_enclosed(entry.name) && !entry.name.empty() && entry.name.front() == '\\') std::abort();
    (void)zip::is_folder_name(entry.name);
    auto reader = archive->open_entry(i);
    if (!reader) continue;
    const bool compare = entry.size <= budget;
    std::vector<std::uint8_t> read;
    std::uint64_t produced = 0;
    bool ended = false, good = false;
    while (!ended && budget > 0) {
      const auto n = reader->read(buffer);
      if (!n || *n == 0) {
        ended = true;
        good = n.has_value();
        break;
      }
      if (*n > buffer.size()) std::abort();
      if (compare) read.insert(read.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
      produced += *n;
      if (produced > entry.size) std::abort();
      budget = budget > *n ? budget - *n : 0;
    }
    if (ended && reader->read(buffer).value_or(0) != 0) std::abort();  // ended or failed for good
    if (compare && ended) {
      if (const auto reference = zlib_reference(bytes, entry)) {
        if (!good || read != *reference) std::abort();
      }
    }
  }
  return 0;
}

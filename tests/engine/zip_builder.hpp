// Small zip archives for tests, written byte by byte so that a test can bend any field.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// One archive entry. The crc and size overrides let a test write wrong header values while the
// real data is still stored. The compressed size is always the real packed length.
struct ZipItem {
  std::string name;
  std::string data;
  std::uint16_t method = 8;  // 0 stored, 8 deflate, anything else as is
  // Written unchanged into both the local and the central header.
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc{};   // the true CRC-32 when unset
  std::optional<std::uint32_t> size{};  // the true size when unset
};

// windowBits -15 produces a raw deflate stream with no zlib header or checksum, which is the form
// zip stores. The buffer is sized by deflateBound, so one Z_FINISH call finishes the stream, and
// the result is trimmed to total_out.
inline std::string raw_deflate(std::string_view data, int level = 9, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A little-endian writer: u16 keeps the low 16 bits of v, and u32 writes the low half first. For
// example, u32(0x01020304) appends 04 03 02 01.
class ZipBytes {
 public:
  void u16(std::uint32_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void text(std::string_view s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
  std::vector<std::uint8_t> bytes;
};

// Local headers with data, then the central directory, then the end record (with the
// comment, if any).
inline std::vector<std::uint8_t> build_zip(const std::vector<ZipItem>& items, std::string_view comment = {}) {
  // Two passes. The first records each local header's offset and keeps the packed body. The second
  // writes those offsets and packed lengths into the central directory. Method 8 deflates the
  // data, and any other method stores it as is. For one stored 3-byte item named "a.txt", the
  // 30-byte header, 5-byte name and 3-byte body put the directory at offset 38.
  ZipBytes z;
  std::vector<std::uint32_t> offsets;
  std::vector<std::string> packed;
  for (const auto& item : items) {
    packed.push_back(item.method == 8 ? raw_deflate(item.data) : item.data);
    offsets.push_back(static_cast<std::uint32_t>(z.bytes.size()));
    z.u32(0x04034b50);
    z.u16(20);
    z.u16(item.flags);
    z.u16(item.method);
    // Zero time and date.
    z.u32(0);
    z.u32(item.crc.value_or(crc_of(item.data)));
    z.u32(static_cast<std::uint32_t>(packed.back().size()));
    z.u32(item.size.value_or(static_cast<std::uint32_t>(item.data.size())));
    z.u16(static_cast<std::uint32_t>(item.name.size()));
    z.u16(0);
    z.text(item.name);
    z.text(packed.back());
  }
  // Where the central directory begins. The end record stores this offset.
  const auto directory = static_cast<std::uint32_t>(z.bytes.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    z.u32(0x02014b50);
    z.u16(20);
    z.u16(20);
    z.u16(item.flags);
    z.u16(item.method);
    z.u32(0);
    z.u32(item.crc.value_or(crc_of(item.data)));
    z.u32(static_cast<std::uint32_t>(packed[i].size()));
    z.u32(item.size.value_or(static_cast<std::uint32_t>(item.data.size())));
    z.u16(static_cast<std::uint32_t>(item.name.size()));
    z.u16(0);
    // The extra length, comment length, disk number and both attribute fields are all zero.
    z.u16(0);
    z.u16(0);
    z.u16(0);
    z.u32(0);
    z.u32(offsets[i]);
    z.text(item.name);
  }
  const auto directory_size = static_cast<std::uint32_t>(z.bytes.size()) - directory;
  // Both disk numbers are zero. The entry count is written twice, once for this disk and once for
  // the total.
  z.u32(0x06054b50);
  z.u16(0);
  z.u16(0);
  z.u16(static_cast<std::uint32_t>(items.size()));
  z.u16(static_cast<std::uint32_t>(items.size()));
  z.u32(directory_size);
  z.u32(directory);
  z.u16(static_cast<std::uint32_t>(comment.size()));
  z.text(comment);
  return z.bytes;
}

// Bytes that compress like program code: runs, repeats and noise.
inline std::string sample_data(std::size_t size, std::uint32_t seed) {
  std::string out;
  out.reserve(size);
  std::uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1664525u + 1013904223u;
    // Requiring more than 64 bytes first keeps the back distance, at most 64, inside the string.
    if ((x >> 28) < 6 && out.size() > 64) {
      const std::size_t back = 1 + (x >> 8) % 64;
      out.push_back(out[out.size() - back]);
    } else {
      out.push_back(static_cast<char>(x >> 16));
    }
  }
  return out;
}

}  // namespace test

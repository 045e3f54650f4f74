/*
 * Reads a zip archive that lies in memory. Archive::open scans back from the end for the end
 * record, checks it against the bytes, and decodes every central-directory record into an Entry.
 * open_entry checks that entry's local header and returns an EntryReader over the entry's slice of
 * the bytes. The reader either copies stored data or drives the Inflater from make_inflater,
 * counting the bytes produced and carrying a running crc32, and at the end compares both with the
 * central directory's values. A failure is kept as an Error, and the reader stays failed after it.
 */
#include "engine/zip_reader.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

namespace engine::zip {
namespace {

// The end record is 22 bytes before its comment, and a central record is 46 bytes and a local
// header 30 before their variable parts. A comment's length is a 16-bit field, so the end record
// lies at most 0xFFFF bytes before the last position it could take.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflate = 8;

// Little-endian reads; every caller has already checked that the bytes read lie inside the span.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// A name flagged as UTF-8 is copied byte for byte. Otherwise bytes below 0x80 stay as they are,
// and each higher byte is looked up in the table and written out as UTF-8.
std::string decode_name(const std::uint8_t* p, std::size_t n, std::uint16_t flags) {
  if ((flags & kFlagUtf8) != 0) return std::string(reinterpret_cast<const char*>(p), n);
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] < 0x80) {
      out += static_cast<char>(p[i]);
      continue;
    }
    const char16_t c = kCp437High[p[i] - 0x80];
    // A value below 0x800 takes two bytes and any other takes three, which covers every char16_t.
    // For c = 0x100: 0xC0 | (0x100 >> 6) = 0xC4, then 0x80 | 0 = 0x80.
    if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Stores error where the caller asked for it and returns the empty optional of the caller's own
// type, so each failure path takes one line.
template <class T>
std::optional<T> failed(Error* why, Error error) {
  if (why != nullptr) *why = error;
  return std::nullopt;
}

}  // namespace

// ---- the archive -----------------------------------------------------------

std::optional<Archive> Archive::open(std::span<const std::uint8_t> bytes, Error* why) {
  // why is cleared first, so a success leaves None rather than an earlier error.
  if (why != nullptr) *why = Error::None;
  if (bytes.size() < kEndSize) return failed<Archive>(why, Error::NoEndRecord);
  const std::uint8_t* data = bytes.data();

  // The last end record whose comment fits into the bytes.
  const std::size_t last = bytes.size() - kEndSize;
  // The search window: with 100 bytes, last = 78 and first = 0; with 70000 bytes, last = 69978 and
  // first = 69978 - 65535 = 4443. The highest position in it whose signature matches and whose
  // declared comment fits wins.
  const std::size_t first = last > kMaxComment ? last - kMaxComment : 0;
  std::optional<std::size_t> end;
  // pos runs from last down to first inclusive; the post-decrement test lets it stop at 0 without
  // wrapping.
  for (std::size_t pos = last + 1; pos-- > first;) {
    if (u32(data + pos) == kEndSignature && pos + kEndSize + u16(data + pos + 20) <= bytes.size()) {
      end = pos;
      break;
    }
  }
  if (!end) return failed<Archive>(why, Error::NoEndRecord);

  const std::uint8_t* e = data + *end;
  const std::uint16_t disk = u16(e + 4);
  const std::uint16_t directory_disk = u16(e + 6);
  const std::uint16_t count_here = u16(e + 8);
  const std::uint16_t count = u16(e + 10);
  const std::uint64_t directory_size = u32(e + 12);
  const std::uint64_t directory_offset = u32(e + 16);
  // Only single-disk archives pass, and the directory must end at or before the end record. count
  // records of at least 46 bytes each must fit in the declared size, so a large count with a small
  // directory fails here, before anything is reserved.
  if (disk != 0 || directory_disk != 0 || count_here != count || directory_offset + directory_size > *end ||
      std::uint64_t{count} * kCentralSize > directory_size) {
    return failed<Archive>(why, Error::BadCentralDirectory);
  }

  Archive archive;
  archive.bytes_ = bytes;
  archive.entries_.reserve(count);  // bounded by the directory's size above
  // Both sums were checked to be at most *end, so the casts fit in size_t.
  std::size_t pos = static_cast<std::size_t>(directory_offset);
  const std::size_t directory_end = static_cast<std::size_t>(directory_offset + directory_size);
  for (std::uint16_t i = 0; i < count; ++i) {
    // pos never passes directory_end, so the subtractions cannot wrap. Each record's fixed part,
    // and then its name, extra field and comment, must fit before the directory's end.
    if (directory_end - pos < kCentralSize || u32(data + pos) != kCentralSignature) {
      return failed<Archive>(why, Error::BadCentralDirectory);
    }
    const std::uint8_t* c = data + pos;
    const std::size_t name_length = u16(c + 28);
    // The name, extra-field and comment lengths sit at offsets 28, 30 and 32; the extra field and
    // the comment are skipped, not read.
    const std::size_t variable = name_length + u16(c + 30) + u16(c + 32);
    if (directory_end - pos - kCentralSize < variable) return failed<Archive>(why, Error::BadCentralDirectory);
    Entry entry;
    entry.flags = u16(c + 8);
    entry.method = u16(c + 10);
    entry.crc32 = u32(c + 16);
    entry.packed_size = u32(c + 20);
    entry.size = u32(c + 24);
    entry.local_header_offset = u32(c + 42);
    entry.name = decode_name(c + kCentralSize, name_length, entry.flags);
    archive.entries_.push_back(std::move(entry));
    pos += kCentralSize + variable;
  }
  return archive;
}

std::optional<EntryReader> Archive::open_entry(std::size_t index, Error* why) const {
  if (why != nullptr) *why = Error::None;
  if (index >= entries_.size()) return failed<EntryReader>(why, Error::BadCentralDirectory);
  const Entry& entry = entries_[index];
  if (entry.encrypted()) return failed<EntryReader>(why, Error::Encrypted);

  // The offset is widened to 64 bits, so header + 30 and the sums below cannot wrap.
  const std::uint64_t header = entry.local_header_offset;
  if (header + kLocalSize > bytes_.size() || u32(bytes_.data() + header) != kLocalSignature) {
    return failed<EntryReader>(why, Error::BadLocalHeader);
  }
  const std::uint8_t* l = bytes_.data() + header;
  // The data starts after the local header's own name and extra field, whose lengths may differ
  // from the central ones. The sizes used are the central directory's.
  const std::uint64_t start = header + kLocalSize + u16(l + 26) + u16(l + 28);
  if (start + entry.packed_size > bytes_.size()) return failed<EntryReader>(why, Error::BadLocalHeader);

  EntryReader reader;
  reader.input_ = bytes_.subspan(static_cast<std::size_t>(start), entry.packed_size);
  reader.expected_size_ = entry.size;
  reader.expected_crc_ = entry.crc32;
  // Stored bytes are copied out unchanged, so their two declared sizes must agree.
  if (entry.method == kStored) {
    if (entry.packed_size != entry.size) return failed<EntryReader>(why, Error::BadLocalHeader);
  } else if (entry.method == kDeflate) {
    reader.inflate_ = make_inflater(reader.input_);
    if (!reader.inflate_) return failed<EntryReader>(why, Error::BadData);
  } else {
    return failed<EntryReader>(why, Error::UnsupportedMethod);
  }
  return reader;
}

// ---- an entry's data -------------------------------------------------------

EntryReader::~EntryReader() = default;

// Marks the reader failed for good: read tests error_ before anything else. The decoder is
// released at once.
std::optional<std::size_t> EntryReader::fail(Error error) {
  error_ = error;
  done_ = true;
  inflate_.reset();
  return std::nullopt;
}

// Called once the data has run out. The produced count must equal the declared size, and then the
// CRC must match. Success sets done_, so later reads return 0.
std::optional<std::size_t> EntryReader::finish() {
  if (produced_ != expected_size_) return fail(Error::BadData);
  if (crc_ != expected_crc_) return fail(Error::CrcMismatch);
  done_ = true;
  inflate_.reset();
  return 0;
}

std::optional<std::size_t> EntryReader::read(std::span<std::uint8_t> out) {
  if (error_ != Error::None) return std::nullopt;
  if (done_ || out.empty()) return 0;
  // No more than UINT_MAX bytes are asked for at a time, within what the decoder takes in one
  // call.
  out = out.first(std::min<std::size_t>(out.size(), UINT_MAX));

  std::size_t n = 0;
  if (!inflate_) {
    // Stored data: copies as much as fits and shrinks input_. The call after the last bytes finds
    // input_ empty and finishes.
    n = std::min(out.size(), input_.size());
    if (n == 0) return finish();
    std::memcpy(out.data(), input_.data(), n);
    input_ = input_.subspan(n);
  } else {
    // Each round produces, takes input, ends the stream or fails; a decoder may need
    // one round without either to drain what it holds, never two in a row, and the
    // input is finite: the loop ends.
    int idle = 0;
    while (n == 0 && !stream_ended_) {
      const Inflater::Step step = inflate_->inflate(out);
      n = step.produced;
      if (step.ended) {
        stream_ended_ = true;
      } else if (step.damaged || (n == 0 && step.consumed == 0 && ++idle == 2)) {
        // A damaged stream, or one that needs more than the entry holds.
        return fail(Error::BadData);
      } else if (n != 0 || step.consumed != 0) {
        // idle counts only rounds in a row without progress; any produced or consumed byte starts
        // the count again.
        idle = 0;
      }
    }
    // After the stream has ended, the next call gets no bytes, skips the loop and goes to finish.
    if (n == 0) return finish();
  }
  produced_ += n;
  // Checked on every piece, so output that runs past the declared size fails as soon as it does,
  // before those bytes enter the CRC.
  if (produced_ > expected_size_) return fail(Error::BadData);
  crc_ = crc32(crc_, out.first(n));
  return n;
}

// ---- names ----------------------------------------------------------------

bool is_enclosed(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (!name.empty() && is_separator(name[0])) return false;  // a root or a share
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return false;  // a drive
  }
  // depth counts the components below the start; ".." takes one back, and dropping below zero
  // means the name leaves the folder. For "a/../../b": a gives 1, the first ".." 0, the next -1,
  // so false. "a//./b" reaches 2 and passes, because empty parts and "." count for nothing.
  long depth = 0;
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t j = i;
    while (j < name.size() && !is_separator(name[j])) ++j;
    const std::string_view part = name.substr(i, j - i);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    // After a trailing separator i becomes size + 1, which ends the loop.
    i = j + 1;
  }
  return true;
}

bool is_folder_name(std::string_view name) { return !name.empty() && is_separator(name.back()); }

}  // namespace engine::zip

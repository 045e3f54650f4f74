// A zip archive read where it lies in memory: end record, central directory, and each
// entry's data (stored or deflated) streamed out and checked against its CRC-32.
//
// Every offset and length read from the archive is checked against the bytes given: a
// damaged or hostile archive fails, it never makes the reader look outside them, loop
// without end or allocate more than the bytes themselves account for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::zip {

enum class Error {
  None,
  NoEndRecord,          // no end-of-central-directory record
  BadCentralDirectory,  // outside the bytes, cut short, spanning disks
  BadLocalHeader,       // missing, outside the bytes, or sizes that cannot hold
  Encrypted,
  UnsupportedMethod,  // neither stored (0) nor deflate (8)
  BadData,            // a damaged deflate stream, or more or fewer bytes than declared
  CrcMismatch,
};

struct Entry {
  std::string name;  // UTF-8: as stored when flagged so, else decoded from code page 437
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t packed_size = 0;
  std::uint32_t size = 0;
  std::uint32_t local_header_offset = 0;

  bool encrypted() const { return (flags & 1) != 0; }
};

// The deflate decoder under an entry's reader: one raw deflate stream, whole in memory,
// decoded piece by piece into the caller's buffers.
class Inflater {
 public:
  struct Step {
    std::size_t produced = 0;  // bytes written into out
    std::size_t consumed = 0;  // bytes of the stream taken in
    bool ended = false;        // the last block is decoded and all of it written out
    bool damaged = false;      // the stream is not valid deflate
  };
  virtual ~Inflater() = default;
  // Decodes into out (at most 4 GiB - 1 at a time); once a step has ended or found
  // damage, calls give nothing further.
  virtual Step inflate(std::span<std::uint8_t> out) = 0;
};

// The decoder of this build over stream; nothing when it cannot be made.
std::unique_ptr<Inflater> make_inflater(std::span<const std::uint8_t> stream);

// The CRC-32 that zip stores, of bytes, continued from crc (0 to start).
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// The decompressed bytes of one entry, read piece by piece.
class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept = default;
  EntryReader& operator=(EntryReader&&) noexcept = default;
  ~EntryReader();

  // Fills out with the entry's next bytes and returns how many; 0 once the entry has
  // ended with the declared size and CRC-32; nothing on a failure (see error()), and
  // nothing again on every later call. An empty out returns 0 without reading.
  std::optional<std::size_t> read(std::span<std::uint8_t> out);
  Error error() const { return error_; }

 private:
  friend class Archive;

  EntryReader() = default;
  std::optional<std::size_t> fail(Error error);
  std::optional<std::size_t> finish();

  std::span<const std::uint8_t> input_;  // stored: what is left; deflate: the whole stream
  std::unique_ptr<Inflater> inflate_;     // deflate only
  std::uint32_t expected_size_ = 0;
  std::uint32_t expected_crc_ = 0;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool stream_ended_ = false;
  bool done_ = false;
  Error error_ = Error::None;
};

class Archive {
 public:
  // Finds the end record and reads the central directory. The bytes must outlive the
  // archive and its readers.
  static std::optional<Archive> open(std::span<const std::uint8_t> bytes, Error* why = nullptr);
  static std::optional<Archive> open(std::vector<std::uint8_t>&&, Error* = nullptr) = delete;  // would dangle

  // In central-directory order.
  const std::vector<Entry>& entries() const { return entries_; }

  // Reads the entry's local header and starts its data: fails for an encrypted entry,
  // a method other than stored or deflate, or a header or data outside the bytes.
  std::optional<EntryReader> open_entry(std::size_t index, Error* why = nullptr) const;

 private:
  std::span<const std::uint8_t> bytes_;
  std::vector<Entry> entries_;
};

// Whether a name, with "\" and "/" both separating components, stays inside the folder
// it is unpacked into: no NUL, no drive ("C:"), share or root at its start, and no ".."
// that leads above the start ("." counts as nothing).
bool is_enclosed(std::string_view name);

// A name that ends in "/" or "\" stands for a folder.
bool is_folder_name(std::string_view name);

}  // namespace engine::zip

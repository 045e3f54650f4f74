/*
 * Checks the zip archive reader against archives made by a test builder: listing entries, reading
 * stored and deflated data through buffers of many sizes, and the exact error reported for damaged
 * directories, headers and streams. Most tests build a good archive and then overwrite fields at
 * their standard zip offsets with put16 and put32 before calling Archive::open and open_entry.
 * read_all drives an entry reader to its end and turns any failure into an empty optional, passing
 * the reader's error out through the optional Error pointer. Some faults make Archive::open fail;
 * others appear only when an entry is opened or read.
 */
#include "engine/zip_reader.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "zip_builder.hpp"

namespace {

using engine::zip::Archive;
using engine::zip::Error;
using test::build_zip;
using test::ZipItem;

// Every byte of an entry through a buffer of the given size; nothing on a failure.
std::optional<std::string> read_all(const Archive& archive, std::size_t index, std::size_t buffer_size,
                                    Error* why = nullptr) {
  // open_entry fails for an index past the end or for an entry it refuses, and why then holds the
  // reason, so read_all returns without reading.
  auto reader = archive.open_entry(index, why);
  if (!reader) return std::nullopt;
  std::string out;
  std::vector<std::uint8_t> buffer(buffer_size);
  for (;;) {
    const auto n = reader->read(buffer);
    // read gives an empty result on failure and otherwise the count of bytes placed in the buffer;
    // a count of zero marks the end of the entry's data.
    if (!n) {
      if (why != nullptr) *why = reader->error();
      // A second read after a failure must fail too, and every test that uses read_all runs this
      // check on every failed read.
      EXPECT_FALSE(reader->read(buffer)) << "a failed reader stays failed";
      return std::nullopt;
    }
    if (*n == 0) return out;
    // Only the first n bytes are appended, because a read may fill the buffer only partly.
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

// Little-endian field writers for bending a built archive.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  // Each byte keeps only the low 8 bits of its shifted value, so put16 of 0x12345 writes 0x45 and
  // 0x23 and drops the rest.
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  // The low half goes first, so put32 of 0x11223344 writes 0x44, 0x33, 0x22, 0x11.
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// The five entries are a large one, a stored one, empty data with either method and a name ending
// in a separator; entries() must keep the order given to the builder, and its size is the
// uncompressed length.
TEST(ZipReader, ReadsStoredAndDeflatedEntriesInDirectoryOrder) {
  const std::string big = test::sample_data(300'000, 1);
  const auto bytes = build_zip({
      {.name = "binaries\\big.exe", .data = big},
      {.name = "stored.txt", .data = "stored bytes", .method = 0},
      {.name = "empty.txt", .data = ""},
      {.name = "empty-stored.txt", .data = "", .method = 0},
      {.name = "folder\\", .data = ""},
  });
  const auto archive = Archive::open(bytes);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entries().size(), 5u);
  EXPECT_EQ(archive->entries()[0].name, "binaries\\big.exe");
  EXPECT_EQ(archive->entries()[0].size, big.size());
  EXPECT_EQ(archive->entries()[1].method, 0);
  EXPECT_EQ(archive->entries()[4].name, "folder\\");

  // Buffer sizes around the boundaries of the inflater's own work.
  for (std::size_t buffer : {std::size_t{1}, std::size_t{257}, std::size_t{8192}, std::size_t{1} << 20}) {
    // Every readable entry is read at every buffer size: with one byte, each byte of the
    // 300,000-byte entry takes its own read call, and the 1 MiB buffer is larger than the whole
    // entry. The folder entry at index 4 is only listed.
    EXPECT_EQ(read_all(*archive, 0, buffer), big) << buffer;
    EXPECT_EQ(read_all(*archive, 1, buffer), "stored bytes") << buffer;
    EXPECT_EQ(read_all(*archive, 2, buffer), "") << buffer;
    EXPECT_EQ(read_all(*archive, 3, buffer), "") << buffer;
  }
}

TEST(ZipReader, FindsTheEndRecordBeforeAComment) {
  // The comment contains the end record's four signature bytes, so a scan back from the end that
  // stopped at the first match would land inside the comment; open must still find the real record
  // before it.
  const auto bytes = build_zip({{.name = "a.txt", .data = "hello"}}, "a comment with PK\x05\x06 inside");
  const auto archive = Archive::open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(read_all(*archive, 0, 8192), "hello");
}

TEST(ZipReader, AnEmptyArchiveHasNoEntries) {
  const auto bytes = build_zip({});
  const auto archive = Archive::open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_TRUE(archive->entries().empty());
  // An archive with no entries still opens, and index 0 is then out of range, so open_entry must
  // refuse it.
  EXPECT_FALSE(archive->open_entry(0));
}

// The directory's CRC-32 or uncompressed size disagrees with the stored data here; open and
// open_entry succeed, and only reading may report the mismatch, as CrcMismatch or BadData.
TEST(ZipReader, DataThatDoesNotMatchItsDirectoryFailsTheRead) {
  const std::string data = test::sample_data(50'000, 2);
  struct Case {
    const char* what;
    ZipItem item;
    Error error;
  } cases[] = {
      {"crc of a deflated entry", {.name = "x", .data = data, .crc = test::crc_of(data) ^ 1}, Error::CrcMismatch},
      {"crc of a stored entry", {.name = "x", .data = "abc", .method = 0, .crc = 0}, Error::CrcMismatch},
      {"declared size too small", {.name = "x", .data = data, .size = 49'999}, Error::BadData},
      {"declared size too large", {.name = "x", .data = data, .size = 50'001}, Error::BadData},
  };
  // The CRC cases flip the lowest bit of the true value or set it to zero; the size cases are one
  // below and one above the 50,000 real bytes.
  for (const auto& c : cases) {
    const auto bytes = build_zip({c.item});
    const auto archive = Archive::open(bytes);
    ASSERT_TRUE(archive) << c.what;
    Error why = Error::None;
    // read_all writes the reader's error into why, which shows which check caught the mismatch.
    EXPECT_FALSE(read_all(*archive, 0, 8192, &why)) << c.what;
    EXPECT_EQ(why, c.error) << c.what;
  }
}

// open_entry itself must refuse each case before any read. Flag bit 0 marks encryption and 0x41
// adds bit 6; methods 12 and 9 are not decoded; and a stored entry that declares 4 bytes while
// packing 3 cannot be valid.
TEST(ZipReader, AnEntryIsOpenedOnlyWhenItCanBeRead) {
  struct Case {
    const char* what;
    ZipItem item;
    Error error;
  } cases[] = {
      {"encrypted", {.name = "x", .data = "secret", .flags = 1}, Error::Encrypted},
      {"strong encryption", {.name = "x", .data = "secret", .flags = 0x41}, Error::Encrypted},
      {"bzip2", {.name = "x", .data = "abc", .method = 12}, Error::UnsupportedMethod},
      {"deflate64", {.name = "x", .data = "abc", .method = 9}, Error::UnsupportedMethod},
      {"stored with sizes that differ", {.name = "x", .data = "abc", .method = 0, .size = 4}, Error::BadLocalHeader},
  };
  for (const auto& c : cases) {
    const auto bytes = build_zip({c.item});
    const auto archive = Archive::open(bytes);
    ASSERT_TRUE(archive) << c.what;
    Error why = Error::None;
    EXPECT_FALSE(archive->open_entry(0, &why)) << c.what;
    EXPECT_EQ(why, c.error) << c.what;
  }
}

TEST(ZipReader, DamagedStructureFailsCleanly) {
  const auto good = build_zip({{.name = "a.txt", .data = "first"}, {.name = "b.txt", .data = "second"}});
  // Built without a comment, the archive ends with the fixed 22-byte end record, which therefore
  // starts 22 bytes before the end.
  const std::size_t end = good.size() - 22;
  // Bytes 16 to 19 of the end record hold the directory's offset; only the low two are read, as
  // this two-entry archive is far below 64 KiB.
  const std::size_t dir = good[end + 16] | (good[end + 17] << 8);
  using Bytes = std::vector<std::uint8_t>;
  // opens says whether Archive::open must succeed; when it does, the fault must surface as an
  // error while reading entry 0.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    bool opens;  // the damage shows only when the entry is opened
    Error error;
  } cases[] = {
      {"end record signature", [&](Bytes& b) { put32(b, end, 0); }, false, Error::NoEndRecord},
      {"more entries than the directory holds", [&](Bytes& b) { put16(b, end + 8, 3), put16(b, end + 10, 3); }, false,
       Error::BadCentralDirectory},
      {"entry counts that differ", [&](Bytes& b) { put16(b, end + 8, 1); }, false, Error::BadCentralDirectory},
      {"directory size beyond the end record", [&](Bytes& b) { put32(b, end + 12, 0x10000); }, false,
       Error::BadCentralDirectory},
      {"directory offset beyond the end record", [&](Bytes& b) { put32(b, end + 16, 0xFFFFFFF0); }, false,
       Error::BadCentralDirectory},
      {"a second disk", [&](Bytes& b) { put16(b, end + 4, 1); }, false, Error::BadCentralDirectory},
      {"directory header signature", [&](Bytes& b) { put32(b, dir, 0); }, false, Error::BadCentralDirectory},
      {"name longer than the directory", [&](Bytes& b) { put16(b, dir + 28, 0xFFFF); }, false,
       Error::BadCentralDirectory},
      {"extra field longer than the directory", [&](Bytes& b) { put16(b, dir + 30, 0x8000); }, false,
       Error::BadCentralDirectory},
      {"local header offset beyond the bytes", [&](Bytes& b) { put32(b, dir + 42, 0xFFFFFFFF); }, true,
       Error::BadLocalHeader},
      {"local header offset near the end", [&](Bytes& b) { put32(b, dir + 42, static_cast<std::uint32_t>(end + 10)); },
       true, Error::BadLocalHeader},
      {"local header signature", [&](Bytes& b) { put32(b, 0, 0x04034b51); }, true, Error::BadLocalHeader},
      {"local extra field beyond the bytes", [&](Bytes& b) { put16(b, 28, 0xFFFF); }, true, Error::BadLocalHeader},
      {"packed size beyond the bytes", [&](Bytes& b) { put32(b, dir + 20, 0x7FFFFFFF); }, true, Error::BadLocalHeader},
  };
  // End record offsets: +4 is the disk number, +8 and +10 the entry counts on this disk and in
  // total, +12 the directory size, +16 the directory offset. From dir: +20 is the packed size, +28
  // the name length, +30 the extra length, +42 the local header offset. Archive offset 28 is the
  // first local header's extra length, since that header starts at 0. Pointing +42 at end + 10
  // leaves 12 bytes, fewer than a local header's fixed 30.
  for (const auto& c : cases) {
    // Each case damages a fresh copy of the good archive, so faults never combine.
    auto bytes = good;
    c.damage(bytes);
    Error why = Error::None;
    const auto archive = Archive::open(bytes, &why);
    ASSERT_EQ(bool(archive), c.opens) << c.what;
    if (archive) {
      // read_all overwrites why with the read's error, so the final check sees whichever step
      // failed.
      EXPECT_FALSE(read_all(*archive, 0, 8192, &why)) << c.what;
    }
    EXPECT_EQ(why, c.error) << c.what;
  }
}

TEST(ZipReader, EveryTruncationFailsToOpen) {
  const auto good = build_zip({{.name = "a.txt", .data = test::sample_data(2000, 3)}, {.name = "b", .data = "x"}});
  for (std::size_t n = 0; n < good.size(); ++n) {
    // Every prefix, from empty up to one byte short of the whole, must be refused; first(n) views
    // the first n bytes without copying them.
    EXPECT_FALSE(Archive::open(std::span(good).first(n))) << n;
  }
}

TEST(ZipReader, ADamagedDeflateStreamFailsTheRead) {
  const std::string data = test::sample_data(20'000, 4);
  const std::string packed = test::raw_deflate(data);
  // Neither stream inflates to valid data: one is the first half of a real deflate stream, the
  // other 100 bytes of 0xFF. The directory still claims the full data's size and CRC-32, so only
  // the stream can be at fault and the error must be BadData.
  for (const std::string& stream : {packed.substr(0, packed.size() / 2), std::string(100, '\xff')}) {
    // Built stored, then declared deflated with the true data's size and CRC-32.
    auto bytes = build_zip({{.name = "x", .data = stream, .method = 0}});
    // With no comment, the end record is the last 22 bytes.
    const std::size_t end = bytes.size() - 22;
    const std::size_t directory = bytes[end + 16] | (bytes[end + 17] << 8);
    // The first local header starts at offset 0, and its method field is at 8; method 8 is
    // deflate.
    put16(bytes, 8, 8);
    // In the directory header, +10 is the method, +16 the CRC-32 and +24 the uncompressed size;
    // the packed size stays the stream's own length.
    put16(bytes, directory + 10, 8);
    put32(bytes, directory + 16, test::crc_of(data));
    put32(bytes, directory + 24, static_cast<std::uint32_t>(data.size()));
    const auto archive = Archive::open(bytes);
    ASSERT_TRUE(archive);
    Error why = Error::None;
    EXPECT_FALSE(read_all(*archive, 0, 8192, &why));
    EXPECT_EQ(why, Error::BadData);
  }
}

// An archive of one entry holding stream, declared deflated with data's size and CRC-32.
std::vector<std::uint8_t> deflated_entry(const std::string& stream, std::string_view data) {
  // The entry is built stored so that its bytes are the stream verbatim, and both headers are then
  // relabelled as deflate.
  auto bytes = build_zip({{.name = "x", .data = stream, .method = 0}});
  const std::size_t end = bytes.size() - 22;
  std::size_t directory = 0;
  // Reads all four offset bytes little-endian, shifting the high byte in first: bytes 0x10, 0x02,
  // 0, 0 give 0x0210.
  for (int i = 3; i >= 0; --i) directory = directory << 8 | bytes[end + 16 + i];
  put16(bytes, 8, 8);
  put16(bytes, directory + 10, 8);
  put32(bytes, directory + 16, test::crc_of(data));
  put32(bytes, directory + 24, static_cast<std::uint32_t>(data.size()));
  return bytes;
}

// Every kind of block and match a deflate stream can hold, read through buffers small
// and large; and every stream cut short fails, never hangs.
TEST(ZipReader, DecodesEveryKindOfDeflateStream) {
  std::string far;  // matches reaching back the whole window, and the longest ones
  // Each round adds the same 32,000 sample bytes and then a 300-byte run of one letter. Each copy
  // therefore matches the one before it 32,300 bytes back, inside deflate's 32 KiB window, and
  // each run is longer than the 258-byte longest match. Seven rounds reach 226,100 bytes.
  for (int i = 0; far.size() < 200'000; ++i) far += test::sample_data(32'000, 7) + std::string(300, 'a' + i % 26);
  // One sample byte followed by 150,000 pseudo-random bytes, each the top byte of a linear
  // congruential sequence seeded with 9.
  const std::string noise = test::sample_data(1, 0) + [] {
    std::string s;
    std::uint32_t x = 9;
    for (int i = 0; i < 150'000; ++i) s.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
    return s;
  }();
  struct Case {
    const char* name;
    std::string data;
    int level;
    int strategy;
  };
  // In zlib, level 0 writes stored blocks only, Z_FIXED forces fixed Huffman codes, Z_HUFFMAN_ONLY
  // allows no matches, Z_RLE matches only at distance one, and level 1 is the fast path; the last
  // two cases deflate one byte and no bytes.
  const Case cases[] = {
      {"stored blocks", test::sample_data(200'000, 2), 0, Z_DEFAULT_STRATEGY},
      {"fixed codes", test::sample_data(100'000, 3), 6, Z_FIXED},
      {"literals only", test::sample_data(100'000, 4), 6, Z_HUFFMAN_ONLY},
      {"runs", test::sample_data(100'000, 5), 6, Z_RLE},
      {"fast", test::sample_data(300'000, 6), 1, Z_DEFAULT_STRATEGY},
      {"far and long matches", far, 9, Z_DEFAULT_STRATEGY},
      {"incompressible", noise, 9, Z_DEFAULT_STRATEGY},
      {"one byte", "k", 9, Z_DEFAULT_STRATEGY},
      {"nothing", "", 9, Z_DEFAULT_STRATEGY},
  };
  for (const auto& c : cases) {
    const std::string stream = test::raw_deflate(c.data, c.level, c.strategy);
    const auto bytes = deflated_entry(stream, c.data);
    const auto archive = Archive::open(bytes);
    ASSERT_TRUE(archive) << c.name;
    for (std::size_t buffer : {std::size_t{1}, std::size_t{300}, std::size_t{8192}, std::size_t{256} << 10}) {
      if (buffer == 1 && c.data.size() > 100'000) continue;  // slow, and the small sizes cover it
      Error why = Error::None;
      const auto out = read_all(*archive, 0, buffer, &why);
      // Comparing with == means a mismatch prints only the output size, not hundreds of kilobytes
      // of data.
      EXPECT_TRUE(out == c.data) << c.name << ", buffer " << buffer << ": " << (out ? out->size() : 0) << " bytes";
      EXPECT_EQ(why, Error::None) << c.name << ", buffer " << buffer;
    }
    // Cut short: a few lengths near the end and spread over the stream.
    for (std::size_t cut : {stream.size() - 1, stream.size() - 2, stream.size() / 2, std::size_t{1}, std::size_t{0}}) {
      // cut is unsigned: for a one-byte stream, size - 2 wraps to the largest value and 1 equals
      // the size, so both are skipped; only cuts shorter than the stream are tried.
      if (cut >= stream.size()) continue;
      // The cut stream is still declared with the full data's size and CRC-32, so only the
      // truncation can fail, and it must end as BadData rather than a read that never returns.
      const auto cut_bytes = deflated_entry(stream.substr(0, cut), c.data);
      const auto cut_archive = Archive::open(cut_bytes);
      ASSERT_TRUE(cut_archive);
      Error why = Error::None;
      EXPECT_FALSE(read_all(*cut_archive, 0, 8192, &why)) << c.name << ", cut at " << cut;
      EXPECT_EQ(why, Error::BadData) << c.name << ", cut at " << cut;
    }
  }
}

// Any single damaged byte must leave the reader inside the bytes and ending.
TEST(ZipReader, SurvivesEveryDamagedByte) {
  // A deflated entry under a folder name and a stored entry, so both kinds of data as well as the
  // directory are hit.
  const auto good = build_zip({{.name = "dir\\a.bin", .data = test::sample_data(3000, 5)},
                               {.name = "b.txt", .data = "stored text", .method = 0}});
  for (std::size_t at = 0; at < good.size(); ++at) {
    // Three damage patterns per byte: the lowest bit, the highest bit and all eight bits.
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      auto bytes = good;
      bytes[at] ^= flip;
      const auto archive = Archive::open(bytes);
      // A refused archive is an accepted outcome; the test needs only open and every read to
      // return.
      if (!archive) continue;
      for (std::size_t i = 0; i < archive->entries().size(); ++i) {
        auto out = read_all(*archive, i, 512);
        if (out) {
          // A read that succeeds may not produce more bytes than the directory declares for that
          // entry.
          EXPECT_LE(out->size(), archive->entries()[i].size);
        }
      }
    }
  }
}

// Flag bit 11 marks a name as UTF-8; without it, each byte is taken as a code page 437 character
// and converted to UTF-8.
TEST(ZipReader, NamesAreUtf8WhenFlaggedElseCodePage437) {
  const auto bytes = build_zip({
      {.name = "caf\x82.txt", .data = ""},                                 // é in code page 437
      {.name = "\xe2\x95\x94\xb0", .data = ""},                            // bytes 0xE2 0x95 0x94 0xB0
      {.name = "\xd0\xb8\xd0\xbc\xd1\x8f", .data = "", .flags = 1 << 11},  // "имя"
  });
  const auto archive = Archive::open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->entries()[0].name, "caf\xc3\xa9.txt");
  // Without the flag, the four bytes of entry 1 become four characters, one for each byte, and are
  // not kept as they are.
  EXPECT_EQ(archive->entries()[1].name, "\xce\x93\xc3\xb2\xc3\xb6\xe2\x96\x91");  // Γòö░
  EXPECT_EQ(archive->entries()[2].name, "\xd0\xb8\xd0\xbc\xd1\x8f");
}

// is_enclosed accepts a relative name with either separator as long as its .. parts never climb
// above the start: a\b\..\..\c comes back to the start, while a\..\..\evil goes one above it. It
// refuses a leading separator, a letter and colon at the start, a UNC prefix and an embedded NUL.
// A digit before the colon, or a colon after the first part, is allowed.
TEST(ZipNames, EnclosedNames) {
  struct Case {
    std::string_view name;
    bool enclosed;
  } cases[] = {
      {"korvalen-connect.exe", true},
      {"binaries\\korvalen-service.exe", true},
      {"binaries/geoip.dat", true},
      {"a\\..\\b", true},
      {".\\a\\.\\b", true},
      {"a\\b\\..\\..\\c", true},
      {"folder\\", true},
      {"..", false},
      {"..\\evil", false},
      {"../evil", false},
      {"a\\..\\..\\evil", false},
      {".\\..\\evil", false},
      {"a/b/../../../evil", false},
      {"C:\\x", false},
      {"C:x", false},
      {"z:/x", false},
      {"\\x", false},
      {"/x", false},
      {"\\\\server\\share\\x", false},
      {"//server/share/x", false},
      {std::string_view("a\0b", 3), false},
      {"1:x", true},  // not a drive letter
      {"a\\C:b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::zip::is_enclosed(c.name), c.enclosed) << c.name;
  // is_folder_name is true for a name that ends in either separator and false for the empty name.
  EXPECT_TRUE(engine::zip::is_folder_name("a\\"));
  EXPECT_TRUE(engine::zip::is_folder_name("a/b/"));
  EXPECT_FALSE(engine::zip::is_folder_name("a\\b"));
  EXPECT_FALSE(engine::zip::is_folder_name(""));
}

}  // namespace

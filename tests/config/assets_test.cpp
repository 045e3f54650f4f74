// The compiled-in asset table against the distribution folder it was generated from.
#include <gtest/gtest.h>

#include <brotli/decode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/asset_table.hpp"
#include "sha256.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every file of the distribution folder by its key, read from disk.
std::map<std::string, Bytes> dist_files() {
  std::map<std::string, Bytes> out;
  const fs::path root(KORVALEN_WEB_DIST_DIR);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    // The doubled parentheses make this a variable holding every byte of the file, not a function
    // declaration; the buffer iterators read the raw bytes as they are.
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The key is "/" plus the path relative to the root with forward slashes, so
    // "root/assets/logo.png" becomes "/assets/logo.png", the form the table's keys take.
    std::string key = "/";
    key += fs::relative(e.path(), root).generic_string();
    out[key] = std::move(data);
  }
  return out;
}

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Assets, GetGivesEachFileUnpackedByItsExactKey) {
  const auto table = config::embedded_assets();
  const auto files = dist_files();
  // This keeps an empty folder from letting the loop below pass without checking anything.
  ASSERT_TRUE(files.contains("/index.html"));
  for (const auto& [key, data] : files) {
    auto got = table.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, data) << key;
  }
  // Each of these differs from a real key only in case, the leading or trailing slash, a doubled
  // slash, a missing letter, or by being empty or the root, so lookup must match the exact bytes
  // with no normalising.
  for (const char* miss : {"index.html", "/INDEX.HTML", "/Index.html", "/index.html/", "/index.htm", "", "/",
                           "//index.html"})
    EXPECT_FALSE(table.get(miss)) << miss;
  // The length of 12 takes in a trailing zero byte, so this lookup must compare the whole view and
  // not stop at the NUL.
  EXPECT_FALSE(table.get(std::string_view("/index.html\0", 12)));
}

TEST(Assets, EntriesGiveEveryFileInTableOrderWithoutUnpacking) {
  const auto table = config::embedded_assets();
  const auto files = dist_files();
  const auto entries = table.entries();
  // Equal counts, together with the size of the seen set at the end, make entries and files
  // one-to-one, because files.at throws on any key it lacks.
  ASSERT_EQ(entries.size(), files.size());
  std::set<std::string> seen;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    SCOPED_TRACE(std::string(e.key));
    // Table order is the order of the map's slots, and each entry is its slot's stream.
    EXPECT_EQ(e.key, table.files().slots[i].key);
    // The same data pointer and size show that the entry views the slot's bytes in place rather
    // than holding a copy.
    EXPECT_EQ(e.packed.data(), table.files().slots[i].packed.data());
    EXPECT_EQ(e.packed.size(), table.files().slots[i].packed.size());
    seen.insert(std::string(e.key));
    // The packed bytes are one brotli stream of the file, with a 22-bit window.
    ASSERT_FALSE(e.packed.empty());
    // In a brotli header, bit 0 set means a 3-bit code follows; bits 1 to 3 of 0x0B give 5, and 17
    // + 5 = 22 window bits.
    EXPECT_EQ(e.packed[0] & 0x0F, 0x0B) << "window bits";
    // The output buffer is 16 bytes larger than the file, so output that runs slightly long still
    // decodes and then fails the comparison below instead of failing inside the decoder.
    Bytes out(files.at(std::string(e.key)).size() + 16);
    std::size_t out_size = out.size();
    ASSERT_EQ(BrotliDecoderDecompress(e.packed.size(), e.packed.data(), &out_size, out.data()),
              BROTLI_DECODER_RESULT_SUCCESS);
    // out_size goes in as the buffer's capacity and comes back as the number of bytes written.
    out.resize(out_size);
    EXPECT_EQ(out, files.at(std::string(e.key)));
  }
  EXPECT_EQ(seen.size(), files.size());
}

TEST(Assets, ScriptHashSourceMatchesTheServedBytes) {
  const auto table = config::embedded_assets();
  std::vector<std::string> expected;
  for (const auto& [key, data] : dist_files())
    if (key.ends_with(".js")) {
      // This builds a source of the form 'sha256-<base64 digest>' from the unpacked bytes the
      // table serves, not from the packed stream.
      std::string source = "'sha256-";
      source += test::base64(test::sha256(*table.get(key)));
      source += '\'';
      expected.push_back(source);
    }
  ASSERT_EQ(expected.size(), 1u) << "one script bundle";
  ASSERT_EQ(table.common_hashes().size(), 1u);
  const auto& hash = table.common_hashes()[0];
  EXPECT_EQ(hash.hash_kind, trellis::ContentHash::Kind::Script);
  // That is 8 bytes for "'sha256-", 44 base64 characters for the 32-byte digest and 1 closing
  // quote.
  EXPECT_EQ(hash.hash_source.size(), 53u);
  EXPECT_EQ(hash.hash_source, expected[0]);
  EXPECT_TRUE(table.page_hashes().empty());
  // With no page hashes, every page name, including the empty one and one that is not a key, gets
  // just the common hash.
  for (const char* page : {"/index.html", "/assets/other.html", "", "nothing"}) {
    auto hashes = table.hashes_for_page(page);
    ASSERT_EQ(hashes.size(), 1u) << page;
    EXPECT_EQ(hashes[0], hash);
  }
}

TEST(Assets, BrokenStreamYieldsNothingAndLeavesOthersWorking) {
  const auto embedded = config::embedded_assets();
  const auto& map = embedded.files();
  // The slots are copied so that one stream can be swapped while the embedded table stays
  // untouched.
  std::vector<config::PackedFile> slots(map.slots.begin(), map.slots.end());
  auto js = std::find_if(slots.begin(), slots.end(), [](const auto& f) { return f.key.ends_with(".js"); });
  ASSERT_NE(js, slots.end());
  const Bytes garbage = bytes("not a brotli stream at all");
  struct Row {
    const char* what;
    std::span<const std::uint8_t> packed;
  };
  const Row rows[] = {
      {"cut short", js->packed.first(js->packed.size() / 2)},
      {"last byte missing", js->packed.first(js->packed.size() - 1)},
      {"empty", {}},
      {"garbage", garbage},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    js->packed = r.packed;
    // Seed, displacements and keys are unchanged, so each key still hashes to the slot it had and
    // only the swapped stream differs.
    config::AssetTable broken(config::FileMap{map.seed, map.displacements, slots}, embedded.common_hashes(), {});
    EXPECT_FALSE(broken.get(js->key));
    // Equality alone would also hold if both lookups were empty, hence the check that follows.
    EXPECT_EQ(broken.get("/index.html"), embedded.get("/index.html"));
    ASSERT_TRUE(broken.get("/index.html"));
  }
  // Bytes after the end of a whole stream make it broken too.
  Bytes trailing(map.slots[0].packed.begin(), map.slots[0].packed.end());
  trailing.push_back(0);
  EXPECT_FALSE(config::unpack_brotli(trailing));
}

TEST(Assets, EmptyMapFindsNothing) {
  // A default FileMap has no slots, so lookups, entries and page hashes all come back empty.
  config::AssetTable empty(config::FileMap{}, {}, {});
  EXPECT_FALSE(empty.get("/index.html"));
  EXPECT_TRUE(empty.entries().empty());
  EXPECT_TRUE(empty.hashes_for_page("/index.html").empty());
}

TEST(Assets, ContentTypesByExtension) {
  struct Row {
    const char* key;
    const char* type;
  };
  // LOGO.PNG shows that extensions match without regard to case, and "/a.b/c" shows that a dot in
  // a directory name is no extension.
  const Row rows[] = {
      {"/index.html", "text/html"},       {"/assets/index-a1.css", "text/css"},
      {"/assets/index-a1.js", "text/javascript"}, {"/assets/logo-a1.png", "image/png"},
      {"/assets/LOGO.PNG", "image/png"},  {"/assets/data.bin", "application/octet-stream"},
      {"/README", "application/octet-stream"}, {"/a.b/c", "application/octet-stream"},
  };
  for (const auto& r : rows) EXPECT_EQ(trellis::content_type_for(r.key), r.type) << r.key;
}

}  // namespace

namespace config {
AssetTable many_assets();  // generated from a folder of 42 small files
}

namespace {

TEST(Assets, PerfectHashFindsEveryKeyOfALargerTable) {
  const auto table = config::many_assets();
  const auto& map = table.files();
  // More than one displacement bucket, with at least one pair not zero, shows that this table
  // needed displacing to become perfect.
  ASSERT_EQ(map.slots.size(), 42u);
  ASSERT_GT(map.displacements.size(), 1u);
  EXPECT_TRUE(std::any_of(map.displacements.begin(), map.displacements.end(),
                          [](const auto& d) { return d.first != 0 || d.second != 0; }));
  for (int i = 1; i <= 40; ++i) {
    std::string key = "/dir" + std::to_string(i % 4) + "/file" + std::to_string(i) + ".txt";
    std::string body;
    for (int k = 0; k < i; ++k) body += "line " + std::to_string(i) + "\n";
    auto got = table.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, bytes(body)) << key;
    // Adding one byte to the end of a real key must miss.
    EXPECT_FALSE(table.get(key + "x")) << key;
  }
  // These two, plus the 40 numbered files, make up the 42 slots: one name in UTF-8 Cyrillic and
  // one with a space.
  EXPECT_EQ(table.get("/данные/файл.txt"), bytes("utf-8 name\n"));
  EXPECT_EQ(table.get("/with space.txt"), bytes("space\n"));
  EXPECT_FALSE(table.get("/dir1/file2.txt"));  // file 2 is under dir2
  EXPECT_TRUE(table.common_hashes().empty());
}

}  // namespace

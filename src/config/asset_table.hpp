// The page's files, compiled in as brotli streams under a perfect-hash map, with the
// content-security hashes of the page's scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/context.hpp"

namespace config {

struct PackedFile {
  std::string_view key;                 // "/" + path with forward slashes
  std::span<const std::uint8_t> packed;  // one brotli stream
};

// A perfect-hash map: the key's hash picks a displacement pair, which picks the one slot
// that can hold it; the slot's key is then compared whole.
struct FileMap {
  std::uint64_t seed = 0;
  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::span<const PackedFile> slots;  // table order

  const PackedFile* find(std::string_view key) const;
};

// The hash the map and its generator share.
struct KeyHash {
  std::uint32_t g, f1, f2;
};
KeyHash hash_key(std::string_view key, std::uint64_t seed);

struct PageHashes {
  std::string_view page;
  std::span<const trellis::ContentHash> hashes;
};

class AssetTable final : public trellis::AssetProvider {
 public:
  AssetTable(FileMap files, std::span<const trellis::ContentHash> common_hashes,
             std::span<const PageHashes> page_hashes);

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::vector<trellis::AssetEntry> entries() const override;
  std::vector<trellis::ContentHash> hashes_for_page(std::string_view page_key) const override;

  const FileMap& files() const { return files_; }
  std::span<const trellis::ContentHash> common_hashes() const { return common_hashes_; }
  std::span<const PageHashes> page_hashes() const { return page_hashes_; }

 private:
  FileMap files_;
  std::span<const trellis::ContentHash> common_hashes_;
  std::span<const PageHashes> page_hashes_;
};

// Unpacks one whole brotli stream, the output first sized to the packed length;
// nothing when the stream is broken or cut short.
std::optional<std::vector<std::uint8_t>> unpack_brotli(std::span<const std::uint8_t> packed);

// The table generated at build time from the page's distribution folder.
AssetTable embedded_assets();

}  // namespace config

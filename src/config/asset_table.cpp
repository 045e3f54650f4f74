/*
 * Serves the compiled-in page files: FileMap finds the one slot that can hold a key through a
 * two-level perfect hash, AssetTable::get unpacks that slot's brotli stream on every call, and
 * hashes_for_page assembles the content-security hashes. hash_key must agree with the build-time
 * generator that laid out the displacement and slot tables, or lookups land on the wrong slots.
 */
#include "config/asset_table.hpp"

#include <brotli/decode.h>

namespace config {

namespace {

constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325ull;
constexpr std::uint64_t fnv_prime = 0x100000001b3ull;

std::uint64_t splitmix64(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

// The seed's bytes go in lowest first, then the key's bytes, each xored in and multiplied in
// FNV-1a style; g and f1 are the high and low halves of that hash, and f2 is the low half of its
// splitmix64 mix.
KeyHash hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = fnv_offset;
  for (int i = 0; i < 8; ++i) {
    h ^= (seed >> (8 * i)) & 0xff;
    h *= fnv_prime;
  }
  for (unsigned char c : key) {
    h ^= c;
    h *= fnv_prime;
  }
  std::uint64_t m = splitmix64(h);
  return {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(m)};
}

const PackedFile* FileMap::find(std::string_view key) const {
  if (slots.empty() || displacements.empty()) return nullptr;
  KeyHash h = hash_key(key, seed);
  auto [d1, d2] = displacements[h.g % displacements.size()];
  // Example: with d1 = 3, d2 = 5, f1 = 10, f2 = 2 and seven slots, the index is (5 + 30 + 2) % 7 =
  // 2. Done in 64 bits, the sum of 32-bit operands cannot overflow.
  std::uint64_t index = (std::uint64_t{d2} + std::uint64_t{h.f1} * d1 + h.f2) % slots.size();
  const PackedFile& slot = slots[index];
  // Every key maps to some slot, so an unknown key is told apart only by this comparison.
  return slot.key == key ? &slot : nullptr;
}

AssetTable::AssetTable(FileMap files, std::span<const trellis::ContentHash> common_hashes,
                       std::span<const PageHashes> page_hashes)
    : files_(files), common_hashes_(common_hashes), page_hashes_(page_hashes) {}

std::optional<std::vector<std::uint8_t>> unpack_brotli(std::span<const std::uint8_t> packed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  // Starts at no less than 64 bytes and doubles whenever the decoder asks for more room: 100
  // packed bytes start at 100, then 200, then 400.
  std::vector<std::uint8_t> out(std::max<std::size_t>(packed.size(), 64));
  const std::uint8_t* next_in = packed.data();
  std::size_t avail_in = packed.size();
  std::size_t written = 0;
  BrotliDecoderResult r;
  while (true) {
    std::uint8_t* next_out = out.data() + written;
    std::size_t avail_out = out.size() - written;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    out.resize(out.size() * 2);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream must end exactly at its last byte: no more input wanted, none left over.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const PackedFile* file = files_.find(key);
  if (!file) return std::nullopt;
  return unpack_brotli(file->packed);
}

std::vector<trellis::AssetEntry> AssetTable::entries() const {
  std::vector<trellis::AssetEntry> out;
  out.reserve(files_.slots.size());
  for (const auto& f : files_.slots) out.push_back({f.key, f.packed});
  return out;
}

std::vector<trellis::ContentHash> AssetTable::hashes_for_page(std::string_view page_key) const {
  std::vector<trellis::ContentHash> out(common_hashes_.begin(), common_hashes_.end());
  for (const auto& p : page_hashes_)
    if (p.page == page_key) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  return out;
}

}  // namespace config

// Serving the page's script: AssetTable::get of the compiled-in script bundle, and of a
// script-like text of the shipped bundle's size (170,724 bytes) packed the same way
// (brotli quality 11, 22-bit window), so the figure holds whatever page is compiled in.
// Prints the median and spread of each; the goal is a median under 2 ms.
//
//   asset_bench [--rounds N]
#include <brotli/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/asset_table.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median_ms, p10_ms, p90_ms;
  std::size_t bytes;
};

template <class F>
Figures measure(int rounds, F&& unpack) {
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (int i = 0; i < rounds + 5; ++i) {
    auto t0 = Clock::now();
    auto out = unpack();
    auto t1 = Clock::now();
    if (!out) {
      std::fprintf(stderr, "asset_bench: unpacking failed\n");
      std::exit(1);
    }
    bytes = out->size();
    if (i >= 5) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // 5 warm-up rounds
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() / 10], ms[ms.size() * 9 / 10], bytes};
}

// Minified-script-like text: keywords, short identifiers, punctuation and numbers drawn
// from a fixed generator, which packs to about a third as the real bundle does.
std::string script_like(std::size_t size) {
  static const char* words[] = {"function", "return", "const ", "let ", "var ", "if(", "else{", "for(", "while(",
                                "null", "void 0", "typeof ", "===", "!==", "&&", "||", "=>", "this.", "new ",
                                ".prototype.", "Object.", "Array.isArray(", "createElement(", "useState(",
                                "useEffect(", ".push(", ".length", "children", "props", "key", "ref", "type"};
  std::string out;
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  while (out.size() < size) {
    std::uint64_t r = next();
    switch (r % 6) {
      case 0: case 1: out += words[(r >> 8) % std::size(words)]; break;
      case 2: out += static_cast<char>('a' + (r >> 8) % 26); out += static_cast<char>('a' + (r >> 16) % 26); break;
      case 3: out += "(){}[];,.=+:?"[(r >> 8) % 13]; break;
      case 4: out += std::to_string((r >> 8) % 1000); break;
      default: out += '"'; out += words[(r >> 8) % std::size(words)]; out += '"'; break;
    }
  }
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  const auto table = config::embedded_assets();
  std::string script_key;
  std::size_t script_packed = 0;
  for (const auto& e : table.entries())
    if (e.key.ends_with(".js")) script_key = std::string(e.key), script_packed = e.packed.size();
  if (script_key.empty()) {
    std::fprintf(stderr, "asset_bench: the table holds no script\n");
    return 1;
  }

  const std::string text = script_like(170724);
  std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t packed_size = packed.size();
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                             &packed_size, packed.data())) {
    std::fprintf(stderr, "asset_bench: packing failed\n");
    return 1;
  }
  packed.resize(packed_size);

  auto compiled = measure(rounds, [&] { return table.get(script_key); });
  auto shaped = measure(rounds, [&] { return config::unpack_brotli(packed); });
  std::printf("asset get, %d rounds, goal: median under 2 ms\n", rounds);
  std::printf("  %-34s %8zu -> %8zu bytes  median %.3f ms  (p10 %.3f, p90 %.3f)\n", script_key.c_str(),
              script_packed, compiled.bytes, compiled.median_ms, compiled.p10_ms, compiled.p90_ms);
  std::printf("  %-34s %8zu -> %8zu bytes  median %.3f ms  (p10 %.3f, p90 %.3f)\n", "script-like text, bundle size",
              packed.size(), shaped.bytes, shaped.median_ms, shaped.p10_ms, shaped.p90_ms);
  std::printf("  median / goal: %.2f (compiled-in), %.2f (bundle size)\n", compiled.median_ms / 2.0,
              shaped.median_ms / 2.0);
  return 0;
}

// The unpack step alone on the backend of the build (under Wine for the Windows build):
// prepare_payload over an archive read into memory, timed over a few rounds.
//
//   unpack_bench ARCHIVE [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/locations.hpp"
#include "engine/payload.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: unpack_bench ARCHIVE [ROUNDS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (archive.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  auto sys = os::make_system();
  const auto folder = engine::payload_folder(*sys);
  if (!folder) return 2;
  std::vector<double> seconds;
  for (int round = 0; round < rounds; ++round) {
    (void)sys->remove_tree(*folder);
    const auto start = std::chrono::steady_clock::now();
    const auto result = engine::prepare_payload(*sys, archive);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!result) {
      std::fprintf(stderr, "prepare_payload: %s\n", result.error().text.c_str());
      return 1;
    }
  }
  (void)sys->remove_tree(*folder);
  std::sort(seconds.begin(), seconds.end());
  std::printf("unpack of %zu bytes: median %.3f s, best %.3f s over %d rounds\n", archive.size(),
              seconds[seconds.size() / 2], seconds.front(), rounds);
  return 0;
}

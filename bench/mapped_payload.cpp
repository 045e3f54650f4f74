// The payload for benchmark builds of the setup program: instead of the archive linked
// in, the file that KORVALEN_BENCH_PAYLOAD names, mapped read-only as the program's own
// data is (pages come in as they are touched).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engine/payload.hpp"

namespace engine {

std::span<const std::uint8_t> embedded_payload() {
  static const std::span<const std::uint8_t> bytes = [] {
    const char* path = std::getenv("KORVALEN_BENCH_PAYLOAD");
    const int fd = path != nullptr ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
      std::fprintf(stderr, "KORVALEN_BENCH_PAYLOAD: no archive to map\n");
      std::exit(3);
    }
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) std::exit(3);
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapped), static_cast<std::size_t>(st.st_size));
  }();
  return bytes;
}

}  // namespace engine

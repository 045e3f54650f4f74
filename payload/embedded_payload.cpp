#include "engine/payload.hpp"

// Start and end of the archive bytes, from the assembler file.
extern "C" const std::uint8_t korvalen_payload_start[];
extern "C" const std::uint8_t korvalen_payload_end[];

namespace engine {

std::span<const std::uint8_t> embedded_payload() {
  const auto start = reinterpret_cast<std::uintptr_t>(korvalen_payload_start);
  const auto end = reinterpret_cast<std::uintptr_t>(korvalen_payload_end);
  return {korvalen_payload_start, static_cast<std::size_t>(end - start)};
}

}  // namespace engine

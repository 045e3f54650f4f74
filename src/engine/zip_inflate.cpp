// The zip reader's deflate decoder and CRC-32: ISA-L's igzip and crc.
#include <crc.h>
#include <igzip_lib.h>

#include <algorithm>
#include <cstdint>

#include "engine/zip_reader.hpp"

namespace engine::zip {
namespace {

class IsalInflater final : public Inflater {
 public:
  explicit IsalInflater(std::span<const std::uint8_t> stream) {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_DEFLATE;  // raw deflate; the reader checks the CRC itself
    // ISA-L only reads through next_in; a zip entry's 32-bit packed size fits avail_in.
    state_.next_in = const_cast<std::uint8_t*>(stream.data());
    state_.avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(stream.size(), UINT32_MAX));
  }

  Step inflate(std::span<std::uint8_t> out) override {
    if (over_) return {};
    const std::uint32_t room = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), UINT32_MAX));
    const std::uint32_t in_before = state_.avail_in;
    state_.next_out = out.data();
    state_.avail_out = room;
    const int status = isal_inflate(&state_);
    Step step;
    step.produced = room - state_.avail_out;
    step.consumed = in_before - state_.avail_in;
    step.ended = status >= 0 && state_.block_state == ISAL_BLOCK_FINISH;
    step.damaged = status < 0;
    over_ = step.ended || step.damaged;
    return step;
  }

 private:
  inflate_state state_{};
  bool over_ = false;
};

}  // namespace

std::unique_ptr<Inflater> make_inflater(std::span<const std::uint8_t> stream) {
  return std::make_unique<IsalInflater>(stream);
}

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // ISA-L's gzip CRC is zip's: the same polynomial, reflected, inverted before and after.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), UINT32_MAX);
    crc = crc32_gzip_refl(crc, bytes.data(), n);
    bytes = bytes.subspan(n);
  }
  return crc;
}

}  // namespace engine::zip

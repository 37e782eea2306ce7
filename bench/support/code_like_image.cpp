/*
 * Fills an image with 32-bit instruction-like words from a seeded splitmix64 stream, sometimes
 * repeating earlier runs, so equal seeds give equal, code-like, compressible bytes.
 */
#include "support/code_like_image.hpp"

#include <algorithm>
#include <cstring>

namespace zuv::bench {
namespace {

// A fast deterministic generator (splitmix64).
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

}  // namespace

std::vector<std::uint8_t> code_like_image(std::uint64_t seed, std::size_t bytes) {
  std::vector<std::uint32_t> words(bytes / 4);
  Random random{0xC0DE0000ull + seed};
  const std::size_t count = words.size();
  std::size_t at = 0;
  while (at < count) {
    const std::uint64_t r = random.next();
    // About one draw in 16, once past the first 64 words, copies a run that starts 17 to 64 words
    // back instead of emitting a new word.
    if ((r & 0xF) == 0 && at > 64) {
      // Repeat an earlier idiom of 4 to 19 words.
      const std::size_t length = std::min<std::size_t>(4 + ((r >> 4) & 0xF), count - at);
      const std::size_t from = at - 64 + ((r >> 8) % 48);
      for (std::size_t i = 0; i < length; ++i) words[at + i] = words[from + i];
      at += length;
      continue;
    }
    // Six draws in eight pick one of opcodes 0 to 5 and the rest one of 0 to 39; three immediates
    // in four are 4-bit and the rest 12-bit.
    const std::uint32_t opcode = (r >> 8) % 8 < 6 ? (r >> 12) % 6 : (r >> 12) % 40;
    const std::uint32_t rd = (r >> 20) & 0xF, rs = (r >> 24) & 0xF, rt = (r >> 28) & 0xF;
    const std::uint32_t imm = (r >> 32) % 4 < 3 ? (r >> 36) & 0xF : (r >> 36) & 0xFFF;
    words[at++] = opcode << 26 | rd << 22 | rs << 18 | rt << 14 | imm;
  }
  std::vector<std::uint8_t> image(bytes);
  std::memcpy(image.data(), words.data(), words.size() * 4);
  return image;
}

}  // namespace zuv::bench

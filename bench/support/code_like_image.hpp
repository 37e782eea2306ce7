#pragma once
// Tile images that compress as real kernel code does: instruction words of a
// made-up fixed-width ISA with a skewed choice of opcodes, 4-bit registers,
// mostly small immediates and recurring idioms. Deterministic per seed.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zuv::bench {

// `bytes` bytes (a multiple of 4) of code-like words; equal seeds give equal images.
std::vector<std::uint8_t> code_like_image(std::uint64_t seed, std::size_t bytes);

}  // namespace zuv::bench

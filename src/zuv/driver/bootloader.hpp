#pragma once
// The secondary bootloader: taken from an ELF file and installed on every
// tile by the card's hardware autoloader before the tile images stream in.
#include <cstdint>
#include <span>
#include <vector>

namespace zuv::driver::bootloader {

// Where the bootloader runs on a tile, and the most the autoloader's
// descriptor area holds.
inline constexpr std::uint64_t kAddress = 0x4C000;
inline constexpr std::size_t kMaxBytes = 4096;
// The autoloader moves the bootloader in whole KiB.
inline constexpr std::size_t kGranule = 1024;

// The file bytes of the one load segment at kAddress with a memory size,
// zero-extended to a whole number of KiB. Throws DriverError: Elf for a file
// the reader rejects, Invalid for no, several, empty or oversized bootloader
// segments.
std::vector<std::uint8_t> from_elf(std::span<const std::uint8_t> elf_file);

}  // namespace zuv::driver::bootloader

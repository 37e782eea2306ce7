#pragma once
// Encodes one resolved Vorrel relocation into a linked image.
#include <cstdint>
#include <span>

namespace zuv::elf {

// Checks that the value fits the relocation type and writes it little-endian
// at the image offset (whole fields, or fields merged into the 32-bit word
// there). Throws ElfError Link; on failure the image is unchanged.
void apply_relocation(std::span<std::uint8_t> image, std::uint64_t offset, std::uint32_t relocation,
                      std::uint64_t value, std::uint32_t image_base);

// Copies bytes into the image at offset; throws Link "relocation outside
// section" when any of them would lie past the end of the image.
void write(std::span<std::uint8_t> image, std::uint64_t offset,
           std::span<const std::uint8_t> bytes);

// The little-endian word at offset; throws Link "relocation outside section"
// when any of its bytes would lie past the end of the image.
std::uint32_t read_u32(std::span<const std::uint8_t> image, std::uint64_t offset);

}  // namespace zuv::elf

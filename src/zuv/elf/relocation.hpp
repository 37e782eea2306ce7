#pragma once
// Encodes one resolved Vorrel relocation into a linked image.
#include <cstdint>
#include <span>

namespace zuv::elf {

// What one relocation writes at an image offset: `width` bytes of `value`,
// little-endian (nothing for width 0), or, when `merged`, the bits of `mask`
// in the 32-bit word there, the word's other bits kept.
struct RelocationField {
  std::uint64_t offset = 0;
  std::uint32_t width = 0;
  std::uint64_t value = 0;
  bool merged = false;
  std::uint32_t mask = 0;
};

// Checks that the value fits the relocation type and that its field lies in
// an image of the given length, and gives the field. Every failure depends on
// these values only, never on the image's bytes, so an image can be checked
// before (or without) being made. Throws ElfError Link.
RelocationField encode_relocation(std::uint64_t image_length, std::uint64_t offset,
                                  std::uint32_t relocation, std::uint64_t value,
                                  std::uint32_t image_base);

// Writes a field that encode_relocation gave for an image of this length.
void write_field(std::span<std::uint8_t> image, const RelocationField& field);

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

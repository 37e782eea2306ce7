/*
 * Turns one resolved relocation, a type number and a value for an image offset, into a
 * RelocationField and then writes it. encode_relocation does all the checking: the value's range
 * and alignment for the type, its distance from the image base where the type asks for one, and,
 * through inside, whether the field's bytes lie in the image. write_field only stores.
 * apply_relocation encodes first, so any failure is raised before a byte of the image changes.
 */
#include "zuv/elf/relocation.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "zuv/common/little_endian.hpp"
#include "zuv/elf/elf_error.hpp"

namespace zuv::elf {
namespace {

// Every range, alignment and base failure in encode_relocation ends here, and link_error must not
// return, as the attribute promises.
[[noreturn]] void unrepresentable(std::uint32_t relocation, std::uint64_t value) {
  link_error(fmt::format("unrepresentable relocation type {} value 0x{:x}", relocation, value));
}

// The value in units of `unit` bytes, which must divide it.
std::uint64_t in_units(std::uint32_t relocation, std::uint64_t value, std::uint64_t unit) {
  if (value % unit != 0) unrepresentable(relocation, value);
  return value / unit;
}

// The limit is exclusive: a 16-bit field passes 0x10000, so 0xFFFF fits and 0x10000 fails.
void check_below(std::uint32_t relocation, std::uint64_t value, std::uint64_t limit) {
  if (value >= limit) unrepresentable(relocation, value);
}

// Distance from the image base, which the value must not lie below.
std::uint64_t above_base(std::uint32_t relocation, std::uint64_t value, std::uint32_t image_base) {
  if (value < image_base) unrepresentable(relocation, value);
  return value - image_base;
}

// A field's bytes must lie inside the image; tested after the value, so a
// place outside the image is reported only for a representable value.
RelocationField inside(std::uint64_t image_length, const RelocationField& field) {
  // Testing offset against the length first keeps the subtraction from wrapping. With length 16,
  // offset 14 and width 4, 16 - 14 = 2 is below 4, so the field is refused.
  if (field.offset > image_length || image_length - field.offset < field.width) {
    link_error("relocation outside section");
  }
  return field;
}

RelocationField whole(std::uint64_t image_length, std::uint64_t offset, std::uint32_t width,
                      std::uint64_t value) {
  return inside(image_length, {.offset = offset, .width = width, .value = value});
}

RelocationField merged(std::uint64_t image_length, std::uint64_t offset, std::uint32_t mask,
                       std::uint64_t bits) {
  return inside(image_length,
                {.offset = offset, .width = 4, .value = bits, .merged = true, .mask = mask});
}

void write_le(std::span<std::uint8_t> image, std::uint64_t offset, std::uint64_t value,
              std::size_t size) {
  // The low `size` bytes of the value come first.
  std::array<std::uint8_t, 8> bytes;
  store_le(bytes.data(), value);
  write(image, offset, std::span<const std::uint8_t>(bytes.data(), size));
}

}  // namespace

void write(std::span<std::uint8_t> image, std::uint64_t offset,
           std::span<const std::uint8_t> bytes) {
  // The same order as in inside: the offset test comes first, so image.size() - offset cannot
  // wrap.
  if (offset > image.size() || bytes.size() > image.size() - offset) {
    link_error("relocation outside section");
  }
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::uint32_t read_u32(std::span<const std::uint8_t> image, std::uint64_t offset) {
  const std::optional<std::uint32_t> word = load_le<std::uint32_t>(image, offset);
  // An empty result from load_le is taken to mean that the word runs past the end of the image.
  if (!word) link_error("relocation outside section");
  return *word;
}

RelocationField encode_relocation(std::uint64_t image_length, std::uint64_t offset,
                                  std::uint32_t relocation, std::uint64_t value,
                                  std::uint32_t image_base) {
  switch (relocation) {
    case 0:
      // Type 0 gives an empty field of width 0, which write_field skips.
      return {};
    case 1:
      if (value > 0xFF || offset >= image_length) unrepresentable(relocation, value);
      return whole(image_length, offset, 1, value);
    case 2:
      check_below(relocation, value, 0x10000);
      return whole(image_length, offset, 2, value);
    case 3:
      check_below(relocation, value, 1u << 20);
      return merged(image_length, offset, (1u << 20) - 1, value);
    case 4:
      check_below(relocation, value, std::uint64_t{1} << 32);
      return whole(image_length, offset, 4, value);
    case 5:
      return whole(image_length, offset, 8, value);
    case 6: {
      // Type 6 stores the distance from the image base in 4-byte words. A value at base + 0x100
      // gives 0x40, which is written as two bytes.
      const std::uint64_t words =
          in_units(relocation, above_base(relocation, value, image_base), 4);
      check_below(relocation, words, 0x10000);
      return whole(image_length, offset, 2, words);
    }
    case 7:
    case 8: {
      const std::uint64_t words = in_units(relocation, value, 4);
      const unsigned width = relocation == 7 ? 18 : 19;
      check_below(relocation, words, std::uint64_t{1} << width);
      return merged(image_length, offset, (1u << width) - 1, words);
    }
    case 9: {
      // Only the value's own alignment is checked here. The result is discarded, and the distance
      // below is divided on its own.
      in_units(relocation, value, 4);
      const std::uint64_t words = above_base(relocation, value, image_base) / 4;
      check_below(relocation, words, 0x10000);
      // The 16-bit word count is split to match mask 0x000F0FFF: its low 12 bits stay at bits 0-11
      // and its top 4 bits go to bits 16-19. For 0x1234 this gives 0x10234.
      return merged(image_length, offset, 0x000F0FFF,
                    (words & 0xFFF) | ((words >> 12) & 0xF) << 16);
    }
    case 14:
    case 15:
    case 16: {
      // The unit doubles with each type: 8 bytes for 14, 16 for 15 and 32 for 16. Type 15 with
      // value 48 stores 3.
      const std::uint64_t unit = std::uint64_t{8} << (relocation - 14);
      const std::uint64_t units = in_units(relocation, value, unit);
      check_below(relocation, units, 0x10000);
      return whole(image_length, offset, 2, units);
    }
    case 17:
      check_below(relocation, value, 1u << 21);
      return merged(image_length, offset, (1u << 21) - 1, value);
    default:  // 10 to 13 and 18 upwards
      link_error(fmt::format("unknown Vorrel relocation {}", relocation));
  }
}

void write_field(std::span<std::uint8_t> image, const RelocationField& field) {
  if (field.width == 0) return;
  if (!field.merged) return write_le(image, field.offset, field.value, field.width);
  const std::uint32_t word = read_u32(image, field.offset);
  const auto bits = static_cast<std::uint32_t>(field.value);
  // Only the mask's bits change. With word 0xAABBCCDD, mask 0xFFFFF and bits 0x12345, the result
  // is 0xAAB12345.
  write_le(image, field.offset, (word & ~field.mask) | (bits & field.mask), 4);
}

void apply_relocation(std::span<std::uint8_t> image, std::uint64_t offset, std::uint32_t relocation,
                      std::uint64_t value, std::uint32_t image_base) {
  write_field(image, encode_relocation(image.size(), offset, relocation, value, image_base));
}

}  // namespace zuv::elf

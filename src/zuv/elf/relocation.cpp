#include "zuv/elf/relocation.hpp"

#include <fmt/format.h>

#include <array>

#include "zuv/elf/elf_error.hpp"

namespace zuv::elf {
namespace {

[[noreturn]] void unrepresentable(std::uint32_t relocation, std::uint64_t value) {
  link_error(fmt::format("unrepresentable relocation type {} value 0x{:x}", relocation, value));
}

void write_le(std::span<std::uint8_t> image, std::uint64_t offset, std::uint64_t value,
              std::size_t size) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  write(image, offset, std::span<const std::uint8_t>(bytes.data(), size));
}

// Replaces the bits of mask in the word at offset with those of bits.
void merge(std::span<std::uint8_t> image, std::uint64_t offset, std::uint32_t mask,
           std::uint32_t bits) {
  const std::uint32_t word = read_u32(image, offset);
  write_le(image, offset, (word & ~mask) | (bits & mask), 4);
}

// The value in units of `unit` bytes, which must divide it.
std::uint64_t in_units(std::uint32_t relocation, std::uint64_t value, std::uint64_t unit) {
  if (value % unit != 0) unrepresentable(relocation, value);
  return value / unit;
}

void check_below(std::uint32_t relocation, std::uint64_t value, std::uint64_t limit) {
  if (value >= limit) unrepresentable(relocation, value);
}

// Distance from the image base, which the value must not lie below.
std::uint64_t above_base(std::uint32_t relocation, std::uint64_t value, std::uint32_t image_base) {
  if (value < image_base) unrepresentable(relocation, value);
  return value - image_base;
}

}  // namespace

void write(std::span<std::uint8_t> image, std::uint64_t offset,
           std::span<const std::uint8_t> bytes) {
  if (offset > image.size() || bytes.size() > image.size() - offset) {
    link_error("relocation outside section");
  }
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::uint32_t read_u32(std::span<const std::uint8_t> image, std::uint64_t offset) {
  if (offset > image.size() || image.size() - offset < 4) link_error("relocation outside section");
  return static_cast<std::uint32_t>(image[offset]) |
         (static_cast<std::uint32_t>(image[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(image[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(image[offset + 3]) << 24);
}

void apply_relocation(std::span<std::uint8_t> image, std::uint64_t offset, std::uint32_t relocation,
                      std::uint64_t value, std::uint32_t image_base) {
  switch (relocation) {
    case 0:
      return;
    case 1:
      if (value > 0xFF || offset >= image.size()) unrepresentable(relocation, value);
      image[offset] = static_cast<std::uint8_t>(value);
      return;
    case 2:
      check_below(relocation, value, 0x10000);
      return write_le(image, offset, value, 2);
    case 3:
      check_below(relocation, value, 1u << 20);
      return merge(image, offset, (1u << 20) - 1, static_cast<std::uint32_t>(value));
    case 4:
      check_below(relocation, value, std::uint64_t{1} << 32);
      return write_le(image, offset, value, 4);
    case 5:
      return write_le(image, offset, value, 8);
    case 6: {
      const std::uint64_t words =
          in_units(relocation, above_base(relocation, value, image_base), 4);
      check_below(relocation, words, 0x10000);
      return write_le(image, offset, words, 2);
    }
    case 7:
    case 8: {
      const std::uint64_t words = in_units(relocation, value, 4);
      const unsigned width = relocation == 7 ? 18 : 19;
      check_below(relocation, words, std::uint64_t{1} << width);
      return merge(image, offset, (1u << width) - 1, static_cast<std::uint32_t>(words));
    }
    case 9: {
      in_units(relocation, value, 4);
      const std::uint64_t words = above_base(relocation, value, image_base) / 4;
      check_below(relocation, words, 0x10000);
      const auto split = static_cast<std::uint32_t>((words & 0xFFF) | ((words >> 12) & 0xF) << 16);
      return merge(image, offset, 0x000F0FFF, split);
    }
    case 14:
    case 15:
    case 16: {
      const std::uint64_t unit = std::uint64_t{8} << (relocation - 14);
      const std::uint64_t units = in_units(relocation, value, unit);
      check_below(relocation, units, 0x10000);
      return write_le(image, offset, units, 2);
    }
    case 17:
      check_below(relocation, value, 1u << 21);
      return merge(image, offset, (1u << 21) - 1, static_cast<std::uint32_t>(value));
    default:  // 10 to 13 and 18 upwards
      link_error(fmt::format("unknown Vorrel relocation {}", relocation));
  }
}

}  // namespace zuv::elf

/*
 * Indexes placed sections by object and section for constant-time lookup, and rounds offsets up so
 * that tile addresses meet a power-of-two alignment.
 */
#include "zuv/elf/elf_error.hpp"
#include "zuv/elf/linker.hpp"

namespace zuv::elf {

Placements::Placements(std::span<const ElfFile> objects) {
  by_section_.reserve(objects.size());
  for (const auto& object : objects) by_section_.emplace_back(object.sections().size(), 0);
}

void Placements::add(const PlacedSection& placed) {
  list_.push_back(placed);
  // Stores the 1-based position, so the zero fill from the constructor means not placed.
  by_section_[placed.object_index][placed.section_index] = list_.size();
}

const PlacedSection* Placements::find(std::size_t object_index, std::uint32_t section_index) const {
  if (object_index >= by_section_.size() || section_index >= by_section_[object_index].size()) {
    return nullptr;
  }
  const std::size_t position = by_section_[object_index][section_index];
  return position == 0 ? nullptr : &list_[position - 1];
}

const PlacedSection& placement(const Placements& placements, std::uint64_t object_index,
                               std::uint32_t section_index) {
  const PlacedSection* placed = placements.find(object_index, section_index);
  if (!placed) link_error("symbol refers to discarded section");
  return *placed;
}

std::uint64_t align(std::uint64_t value, std::uint64_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    link_error("non-power-of-two section alignment");
  }
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(value, alignment - 1, &sum)) link_error("alignment overflow");
  // Rounds up by masking: for value 13 and alignment 8, 13 + 7 = 20, and 20 & ~7 = 16.
  return sum & ~(alignment - 1);
}

std::uint64_t align_image_offset(std::uint32_t base, std::uint64_t offset,
                                 std::uint64_t alignment) {
  std::uint64_t address = 0;
  if (__builtin_add_overflow(std::uint64_t{base}, offset, &address)) {
    link_error("alignment overflow");
  }
  // Aligns the absolute address, not the offset: with base 0x1004, offset 0 and alignment 16, the
  // address 0x1004 becomes 0x1010, so the result is 0xC.
  return align(address, alignment) - base;
}

}  // namespace zuv::elf

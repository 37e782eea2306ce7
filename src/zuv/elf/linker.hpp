#pragma once
// Links relocatable kernel objects into one flat tile image: keeps the
// sections reachable from the root symbols, lays them out from the image base
// with their alignment, builds the symbol map and applies every relocation.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "zuv/elf/elf_file.hpp"
#include "zuv/elf/image_bytes.hpp"

namespace zuv::elf {

struct LinkOptions {
  std::uint32_t image_base = 0;
  std::string entry_symbol;                   // also the first root of reachability
  std::vector<std::string> retained_symbols;  // further roots
  std::map<std::string, std::uint32_t> externals;
};

// Symbol values by name, byte-wise ascending; found by string_view as well.
using SymbolMap = std::map<std::string, std::uint32_t, std::less<>>;

struct LinkedImage {
  std::uint32_t base = 0;
  std::uint32_t entry = 0;
  ImageBytes bytes;  // the image, starting at base
  SymbolMap symbols;
};

// A section that received room in the image.
struct PlacedSection {
  std::uint64_t object_index = 0;
  std::uint32_t section_index = 0;
  std::uint32_t address = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Sections as (object position, section index) pairs, indexed per object.
class SectionSet {
 public:
  explicit SectionSet(std::span<const ElfFile> objects);
  // Adds the pair; false when it was there already. The index must be in range.
  bool insert(std::size_t object_index, std::uint32_t section_index);
  bool contains(std::size_t object_index, std::uint32_t section_index) const;
  std::size_t size() const { return size_; }

 private:
  std::vector<std::vector<bool>> members_;
  std::size_t size_ = 0;
};

// The placed sections in placement order, with an index by object and section.
class Placements {
 public:
  explicit Placements(std::span<const ElfFile> objects);
  void add(const PlacedSection& placed);
  const std::vector<PlacedSection>& list() const { return list_; }
  // The placed section, or null.
  const PlacedSection* find(std::size_t object_index, std::uint32_t section_index) const;

 private:
  std::vector<PlacedSection> list_;
  std::vector<std::vector<std::size_t>> by_section_;  // position in list_ + 1; 0: not placed
};

// Throws ElfError (Object for reader errors, Link otherwise); the objects are only read.
LinkedImage link(const std::vector<std::vector<std::uint8_t>>& objects, const LinkOptions& options);

SectionSet reachable_sections(std::span<const ElfFile> objects,
                              const std::vector<std::string>& root_symbols);

// The least offset at or above `offset` whose tile address base + offset is a
// multiple of the alignment.
std::uint64_t align_image_offset(std::uint32_t base, std::uint64_t offset, std::uint64_t alignment);
std::uint64_t align(std::uint64_t value, std::uint64_t alignment);

// The placed section, or Link "symbol refers to discarded section".
const PlacedSection& placement(const Placements& placements, std::uint64_t object_index,
                               std::uint32_t section_index);

}  // namespace zuv::elf

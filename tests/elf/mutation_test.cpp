// Seeded byte flips and truncations of valid files: the reader, the inspector
// and the linker must reject or accept each one cleanly, never crash (the
// suite runs under AddressSanitizer and UBSan) and never allocate beyond the
// input.
#include <gtest/gtest.h>

#include <random>

#include "support/elf_fixtures.hpp"
#include "zuv/elf/elf_error.hpp"
#include "zuv/elf/elf_file.hpp"
#include "zuv/elf/inspect.hpp"
#include "zuv/elf/linker.hpp"

namespace zuv::elf {
namespace {

// Touches everything the reader offers for a file it accepted.
void walk(const ElfFile& file) {
  for (std::uint32_t i = 0; i < file.sections().size(); ++i) {
    (void)file.try_section_name(i);
    (void)file.section_data(i);
    const auto& section = file.section(i);
    if (section.type == kShtRel || section.type == kShtRela) (void)file.relocations(i);
    if (section.flags & kShfCompressed) {
      try {
        (void)file.decompressed_data(i, section.size);
      } catch (const ElfReadError&) {
      }
    }
    for (const auto table : file.relocation_sections_for(i)) {
      for (const auto& entry : file.relocations(table)) {
        try {
          (void)file.symbol(entry.symbol);
        } catch (const ElfReadError&) {
        }
      }
    }
  }
  for (std::uint32_t i = 0; i < file.symbols().size(); ++i) {
    (void)file.try_symbol_name(file.symbol(i));
    (void)file.symbol_section(i);
  }
  for (std::size_t i = 0; i < file.segments().size(); ++i) (void)file.segment_data(i);
}

void exercise(const std::vector<std::uint8_t>& bytes) {
  try {
    walk(ElfFile::parse(bytes));
  } catch (const ElfReadError&) {
  }
  try {
    (void)inspect_object(bytes);
  } catch (const ElfError&) {
  }
  try {
    (void)link({bytes}, LinkOptions{0, "add", {"table", "far"}, {{"helper", 0x100}}});
  } catch (const ElfError&) {
  }
}

std::vector<std::vector<std::uint8_t>> seeds() {
  auto elf64 = testing::kernel_object_writer();
  elf64.elf64 = true;
  elf64.add_segment({.vaddr = 0x4c000, .data = {1, 2, 3, 4}});
  auto extended = testing::kernel_object_writer();
  extended.extended_numbering = true;
  extended.add_symbol({.name = "far", .type = kSttFunc, .shndx = kShnXindex, .xindex = 1});
  return {testing::kernel_object(), elf64.build(), extended.build()};
}

TEST(MutationTest, SeedsLink) {
  for (const auto& seed : seeds()) {
    EXPECT_NO_THROW(link({seed}, LinkOptions{0, "add", {"table"}, {{"helper", 0x100}}}));
  }
}

TEST(MutationTest, FlippedBytesNeverCrashTheReaderInspectorOrLinker) {
  std::mt19937 random(20261212);
  for (const auto& seed : seeds()) {
    exercise(seed);
    for (int round = 0; round < 3000; ++round) {
      auto bytes = seed;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < flips; ++k) {
        const auto at = random() % bytes.size();
        // Half of the flips write extreme values, which reach the bounds checks.
        bytes[at] =
            (random() % 2) ? static_cast<std::uint8_t>(random()) : ((random() % 2) ? 0xFF : 0x00);
      }
      exercise(bytes);
    }
  }
}

TEST(MutationTest, EveryTruncationIsRejectedOrReadSafely) {
  for (const auto& seed : seeds()) {
    for (std::size_t length = 0; length < seed.size(); ++length) {
      const std::vector<std::uint8_t> bytes(seed.begin(), seed.begin() + length);
      exercise(bytes);
      // The section table sits at the end, so every cut is a broken file.
      EXPECT_THROW(ElfFile::parse(bytes), ElfReadError) << "length " << length;
    }
  }
}

}  // namespace
}  // namespace zuv::elf

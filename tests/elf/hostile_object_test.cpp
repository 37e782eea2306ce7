// Hostile objects whose few bytes stand for a great deal of work: the memory
// of the inspector and the linker follows the distinct sections, symbols and
// relocation types, not the entries they read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/elf_writer.hpp"
#include "support/memory_use.hpp"
#include "zuv/elf/inspect.hpp"
#include "zuv/elf/linker.hpp"

namespace zuv::elf {
namespace {

using testing::ElfWriter;

// An ELF32 object with "start" in a .text of 4 bytes, "value" in a .data of
// 4 bytes, and `tables` relocation sections for .text that all lie over the
// same `entries` type 4 entries for "value".
std::vector<std::uint8_t> shared_relocation_tables(std::uint32_t tables, std::uint32_t entries) {
  ElfWriter w;
  w.extended_numbering = true;
  const auto text = w.add_section(testing::text_section({0, 0, 0, 0}));
  const auto data =
      w.add_section({.name = ".data", .flags = testing::kDataFlags, .data = {1, 2, 3, 4}});
  w.add_symbol({.name = "start", .type = kSttFunc, .shndx = static_cast<std::uint16_t>(text)});
  const auto value = w.add_symbol(
      {.name = "value", .type = kSttObject, .shndx = static_cast<std::uint16_t>(data)});
  const std::vector<testing::ElfWriterRelocation> list(entries, {.type = 4, .symbol = value});
  const auto first = w.add_relocations(text, list, false);
  testing::ElfLayout layout;
  w.build(&layout);
  const std::uint32_t symtab = first + tables;  // after the copies below
  for (std::uint32_t copy = 1; copy < tables; ++copy) {
    w.add_section({.name = ".rel.text",
                   .type = kShtRel,
                   .link = symtab,
                   .info = text,
                   .entsize = 8,
                   .offset_override = layout.section_offsets[first],
                   .size_override = std::uint64_t{entries} * 8});
  }
  return w.build();
}

TEST(HostileObjectTest, RelocationSectionsOverOneTableTakeNoMemoryPerEntry) {
  const auto object = shared_relocation_tables(65530, 256);
  const auto growth = zuv::testing::peak_resident_growth([&] {
    const auto summary = inspect_object(object);
    EXPECT_THAT(summary.relocation_types, ::testing::ElementsAre(4u));
    const auto image = link({object}, {0x4c000, "start", {}, {}});
    EXPECT_EQ(std::vector<std::uint8_t>(image.bytes.begin(), image.bytes.end()),
              (std::vector<std::uint8_t>{0x04, 0xC0, 0x04, 0x00, 1, 2, 3, 4}));
  });
  if (growth) {
    EXPECT_LT(*growth, 32 * zuv::testing::kMiB);
  }
}

}  // namespace
}  // namespace zuv::elf

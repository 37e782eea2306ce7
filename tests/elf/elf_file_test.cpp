/*
 * Checks ElfFile against object files built byte by byte with ElfWriter: sections, symbols,
 * relocations and segments in both classes, extended numbering, name validation, rejection of
 * malformed headers and tables, and decompression of zlib and zstd sections. Each test builds the
 * bytes, parses them with ElfFile::parse and queries the result. The indices the queries use
 * follow from the order in which sections and symbols were added. Failures are expected as
 * ElfReadError, thrown either by parse itself or by the query that reaches the bad part.
 */
#include "zuv/elf/elf_file.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/byte_strings.hpp"
#include "support/compressed_bytes.hpp"
#include "support/elf_writer.hpp"
#include "support/little_endian.hpp"
#include "support/memory_use.hpp"

namespace zuv::elf {
namespace {

using testing::ElfWriter;
using testing::ElfWriterSection;
using testing::ElfWriterSegment;
using testing::ElfWriterSymbol;

// An object with code, data, bss, symbols, both kinds of relocation and a segment.
ElfWriter sample(bool elf64) {
  // Sections come out as 1 .text, 2 .data and 3 .bss. After the null symbol, the symbols are 1 $x,
  // 2 main and 3 ext.
  ElfWriter w;
  w.elf64 = elf64;
  w.entry = 0x4c010;
  const auto text = w.add_section(testing::text_section({1, 2, 3, 4, 5, 6, 7, 8}));
  const auto data = w.add_section(
      {.name = ".data", .flags = testing::kDataFlags, .addralign = 8, .data = {9, 9}});
  // A NOBITS section of size 0x100 has a size but no bytes in the file, so section_data(3) is
  // empty.
  w.add_section(
      {.name = ".bss", .type = kShtNobits, .flags = testing::kDataFlags, .nobits_size = 0x100});
  w.add_symbol({.name = "$x", .binding = kStbLocal, .shndx = static_cast<std::uint16_t>(text)});
  const auto main = w.add_symbol(
      {.name = "main", .value = 4, .type = kSttFunc, .shndx = static_cast<std::uint16_t>(text)});
  // ext names no section, so it is undefined and symbol_section(3) gives nullopt.
  const auto ext = w.add_symbol({.name = "ext"});
  // The last argument picks the table form. true gives a table with addends; false gives one
  // without, which reads back with addend 0.
  w.add_relocations(text, {{.offset = 0, .type = 4, .symbol = ext, .addend = -8}}, true);
  w.add_relocations(text, {{.offset = 4, .type = 9, .symbol = main}}, false);
  w.add_relocations(data, {{.offset = 0, .type = 1, .symbol = main, .addend = 2}}, true);
  // memsz 0x20 with only two bytes of data, so the segment's memory size and file size differ.
  w.add_segment({.vaddr = 0x4c000, .memsz = 0x20, .data = {0xAA, 0xBB}});
  return w;
}

// The parameter true builds a 64-bit file and false a 32-bit one.
class ElfFileClassTest : public ::testing::TestWithParam<bool> {};

TEST_P(ElfFileClassTest, ReadsSectionsSymbolsRelocationsAndSegments) {
  const auto bytes = sample(GetParam()).build();
  const auto file = ElfFile::parse(bytes);
  EXPECT_EQ(file.elf_class(), GetParam() ? ElfClass::Elf64 : ElfClass::Elf32);
  EXPECT_EQ(file.machine(), 248);
  EXPECT_EQ(file.entry(), 0x4c010u);

  ASSERT_EQ(file.sections().size(),
            10u);  // null, 3 + 3 relocation sections, symtab, strtab, shstrtab
  EXPECT_EQ(file.section_name(1), ".text");
  EXPECT_EQ(file.section_name(3), ".bss");
  EXPECT_EQ(file.section(3).size, 0x100u);
  EXPECT_TRUE(file.section_data(3).empty());
  EXPECT_EQ(std::vector<std::uint8_t>(file.section_data(2).begin(), file.section_data(2).end()),
            (std::vector<std::uint8_t>{9, 9}));

  ASSERT_EQ(file.symbols().size(), 4u);
  EXPECT_EQ(file.symbol_name(file.symbol(2)), "main");
  EXPECT_EQ(file.symbol(2).type(), kSttFunc);
  EXPECT_EQ(file.symbol(2).value, 4u);
  EXPECT_EQ(file.symbol_section(2), 1u);
  EXPECT_EQ(file.symbol_section(3), std::nullopt);
  // Index 4 is one past the last symbol, so symbol(4) throws rather than reading beyond the table.
  EXPECT_THROW(file.symbol(4), ElfReadError);

  // Sections 4 and 5 are the two tables added for .text, in the order added; section 6 belongs to
  // .data.
  ASSERT_EQ(file.relocation_sections_for(1), (std::vector<std::uint32_t>{4, 5}));
  const auto rela = file.relocations(4);
  ASSERT_EQ(rela.size(), 1u);
  EXPECT_EQ(rela[0].type, 4u);
  EXPECT_EQ(rela[0].symbol, 3u);
  EXPECT_EQ(rela[0].addend, -8);
  const auto rel = file.relocations(5);
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].offset, 4u);
  EXPECT_EQ(rel[0].type, 9u);
  EXPECT_EQ(rel[0].addend, 0);
  EXPECT_EQ(file.relocation_sections_for(2), (std::vector<std::uint32_t>{6}));
  EXPECT_TRUE(file.relocation_sections_for(3).empty());

  ASSERT_EQ(file.segments().size(), 1u);
  EXPECT_EQ(file.segments()[0].vaddr, 0x4c000u);
  EXPECT_EQ(file.segments()[0].memsz, 0x20u);
  const auto segment = file.segment_data(0);
  EXPECT_EQ(std::vector<std::uint8_t>(segment.begin(), segment.end()),
            (std::vector<std::uint8_t>{0xAA, 0xBB}));
}

INSTANTIATE_TEST_SUITE_P(Classes, ElfFileClassTest, ::testing::Values(false, true));

TEST(ElfFileTest, ExtendedNumberingAndExtendedSymbolIndices) {
  ElfWriter w;
  // With extended numbering, the section count lives in section 0's header rather than the file
  // header. The parser must still find every section and the segment.
  w.extended_numbering = true;
  w.add_section(testing::text_section({0, 0, 0, 0}));
  const auto data = w.add_section({.name = ".data", .flags = testing::kDataFlags, .data = {1}});
  // SHN_XINDEX sends the lookup to the extended index table, whose entry holds data's index, so
  // symbol_section(1) resolves to it.
  w.add_symbol({.name = "far", .type = kSttObject, .shndx = kShnXindex, .xindex = data});
  w.add_segment({.vaddr = 0x4c000, .data = {1, 2}});
  const auto bytes = w.build();
  const auto file = ElfFile::parse(bytes);
  EXPECT_EQ(file.sections().size(), 7u);
  EXPECT_EQ(file.section_name(2), ".data");
  EXPECT_EQ(file.segments().size(), 1u);
  EXPECT_EQ(file.symbol_section(1), data);
}

TEST(ElfFileTest, UnreadableNamesAreReportedOnlyWhenAsked) {
  ElfWriter w;
  // 0xFFFF is an offset past the name table, and "bad\xFFname" is not UTF-8. The try_ forms give
  // nullopt for both, while the plain forms throw.
  w.add_section({.name = ".text", .name_override = 0xFFFF});
  w.add_section({.name = "bad\xFFname"});
  w.add_symbol({.name = "sym", .shndx = 1, .name_override = 0x7FFFFFFF});
  const auto bytes = w.build();
  const auto file = ElfFile::parse(bytes);
  EXPECT_EQ(file.try_section_name(1), std::nullopt);
  EXPECT_EQ(file.try_section_name(2), std::nullopt);
  EXPECT_THROW(file.section_name(1), ElfReadError);
  EXPECT_EQ(file.try_symbol_name(file.symbol(1)), std::nullopt);
  EXPECT_THROW(file.symbol_name(file.symbol(1)), ElfReadError);
}

TEST(ElfFileTest, NamesMustBeUtf8) {
  const std::vector<std::pair<std::string, bool>> names = {
      {".text.caf\xC3\xA9", true},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xC0\x80", false},              // overlong
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},  // no such lead byte
      {"cut\xE2\x82", false},           // cut short by the terminator
      {"\x80", false}};                 // lone continuation byte
  ElfWriter w;
  // Section i + 1 gets names[i], since section 0 is the null section.
  for (const auto& [name, valid] : names) w.add_section({.name = name});
  const auto bytes = w.build();
  const auto file = ElfFile::parse(bytes);
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    const auto& [name, valid] = names[i];
    EXPECT_EQ(file.try_section_name(i + 1),
              valid ? std::optional<std::string_view>(name) : std::nullopt)
        << i;
  }
}

struct BrokenCase {
  const char* name;
  std::function<std::vector<std::uint8_t>()> build;
};

// Starts from the 32-bit sample and lets one lambda damage the writer's settings before building.
std::vector<std::uint8_t> broken(std::function<void(ElfWriter&)> change) {
  ElfWriter w = sample(false);
  change(w);
  return w.build();
}

class BrokenFileTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFileTest, IsRejectedWhenParsed) {
  const auto bytes = GetParam().build();
  // peak_resident_growth gives no value where growth cannot be measured, and then only the throw
  // is checked.
  const auto growth = zuv::testing::peak_resident_growth(
      [&] { EXPECT_THROW(ElfFile::parse(bytes), ElfReadError); });
  // Declared counts and sizes are held to the file before anything is allocated.
  if (growth) {
    EXPECT_LT(*growth, 16 * zuv::testing::kMiB);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenFileTest,
    ::testing::Values(
        BrokenCase{"Empty", [] { return std::vector<std::uint8_t>{}; }},
        BrokenCase{"ShorterThanHeader",
                   [] {
                     auto b = sample(false).build();
                     // 40 bytes is shorter than the 52-byte header of a 32-bit ELF file.
                     b.resize(40);
                     return b;
                   }},
        BrokenCase{"Truncated",
                   [] {
                     auto b = sample(false).build();
                     b.resize(b.size() - 1);
                     return b;
                   }},
        BrokenCase{"TruncatedElf64",
                   [] {
                     auto b = sample(true).build();
                     b.resize(b.size() - 8);
                     return b;
                   }},
        BrokenCase{"BigEndian",
                   [] {
                     auto b = sample(false).build();
                     // Byte 5 of the identification is the data encoding; 2 asks for big-endian,
                     // which the parser refuses.
                     b[5] = 2;
                     return b;
                   }},
        BrokenCase{"UnknownClass",
                   [] {
                     auto b = sample(false).build();
                     // Byte 4 is the class, where only 1 and 2 are defined, so 3 matches neither.
                     b[4] = 3;
                     return b;
                   }},
        BrokenCase{"SectionTablePastEnd",
                   [] { return broken([](ElfWriter& w) { w.shoff_override = 0xFFFFFF00; }); }},
        BrokenCase{"HugeSectionCount",
                   [] { return broken([](ElfWriter& w) { w.shnum_override = 0xFFFF; }); }},
        BrokenCase{"HugeExtendedSectionCount",
                   [] {
                     // Section 0's sh_size carries the count here. 0xFFFFFFFF headers of 40 bytes
                     // each could never fit in the file, so parse must refuse before allocating
                     // for them.
                     ElfWriter w = sample(false);
                     w.extended_numbering = true;
                     testing::ElfLayout layout;
                     auto bytes = w.build(&layout);
                     testing::put_u32(bytes, layout.shoff + 20, 0xFFFFFFFF);  // section 0's sh_size
                     return bytes;
                   }},
        BrokenCase{"WrongSectionEntrySize",
                   [] { return broken([](ElfWriter& w) { w.shentsize_override = 20; }); }},
        BrokenCase{"NameTableOutOfRange",
                   [] { return broken([](ElfWriter& w) { w.shstrndx_override = 200; }); }},
        BrokenCase{"SectionDataPastEnd",
                   [] {
                     return broken([](ElfWriter& w) {
                       // A size of 0x7FFFFFFF runs far past the file's end, even though one byte
                       // of data is present.
                       w.add_section({.name = ".big", .data = {1}, .size_override = 0x7FFFFFFF});
                     });
                   }},
        BrokenCase{"SectionOffsetPastEnd",
                   [] {
                     return broken([](ElfWriter& w) {
                       w.add_section({.name = ".far", .data = {1}, .offset_override = 0xFFFFFFF0});
                     });
                   }},
        BrokenCase{"WrongSymbolEntrySize",
                   [] { return broken([](ElfWriter& w) { w.symtab_entsize_override = 12; }); }},
        BrokenCase{"RelocationSectionOfOddSize",
                   [] {
                     return broken([](ElfWriter& w) {
                       // Three bytes is not a whole number of 8-byte entries.
                       w.add_section(
                           {.name = ".rel.odd", .type = kShtRel, .data = {1, 2, 3}, .entsize = 8});
                     });
                   }},
        BrokenCase{"ExtendedIndexWithoutTable",
                   [] {
                     ElfWriter w = sample(false);
                     w.add_symbol({.name = "x", .shndx = kShnXindex});
                     // Drop the extended index table by retyping it as PROGBITS.
                     testing::ElfLayout layout;
                     auto bytes = w.build(&layout);
                     // The extended index table's header directly follows the symbol table's, each
                     // header being 40 bytes, and its type field sits at offset 4.
                     const auto shndx_header = layout.shoff + (layout.symtab_index + 1) * 40;
                     testing::put_u32(bytes, shndx_header + 4, kShtProgbits);
                     return bytes;
                   }},
        BrokenCase{"SegmentPastEnd",
                   [] {
                     return broken([](ElfWriter& w) {
                       // filesz 0x10000 claims far more file bytes than the one byte written.
                       w.add_segment({.data = {1}, .filesz_override = 0x10000});
                     });
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuv::elf

namespace zuv::elf {
namespace {

using testing::joined;
using testing::zlib_packed;
using testing::zstd_packed;

// An SHF_COMPRESSED section whose header asks for no alignment.
std::vector<std::uint8_t> compressed_section(std::uint32_t type, std::uint32_t size,
                                             const std::vector<std::uint8_t>& packed) {
  return testing::compressed_section_data(type, size, 1, packed);
}

TEST(ElfFileTest, DecompressesZlibSectionsWithinTheExpectedSize) {
  const std::vector<std::uint8_t> plain(100, 'A');
  ElfWriter w;
  // Section 1 is correct, and section 2 declares 99 bytes for data that inflates to 100. Section 3
  // uses compression type 7, which is not defined, and section 4 holds three bytes, too few for a
  // compression header.
  w.add_section({.name = ".z",
                 .flags = kShfCompressed,
                 .data = compressed_section(kElfCompressZlib, 100, zlib_packed(plain))});
  w.add_section({.name = ".lie",
                 .flags = kShfCompressed,
                 .data = compressed_section(kElfCompressZlib, 99, zlib_packed(plain))});
  w.add_section({.name = ".odd",
                 .flags = kShfCompressed,
                 .data = compressed_section(7, 100, zlib_packed(plain))});
  w.add_section({.name = ".cut", .flags = kShfCompressed, .data = {1, 0, 0}});
  const auto bytes = w.build();
  const auto file = ElfFile::parse(bytes);
  EXPECT_EQ(file.compression_header(1).size, 100u);
  EXPECT_EQ(file.decompressed_data(1, 100), plain);
  EXPECT_THROW(file.decompressed_data(1, 99), ElfReadError);   // declared size above the limit
  EXPECT_THROW(file.decompressed_data(2, 100), ElfReadError);  // more data than declared
  EXPECT_THROW(file.decompressed_data(3, 100), ElfReadError);  // unknown compression
  EXPECT_THROW(file.compression_header(4), ElfReadError);
}

// Returns the ElfReadError's message, or an empty string when the action succeeds, which is what
// the success cases below expect.
std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const ElfReadError& error) {
    return error.message();
  }
  return "";
}

// Each fault of a compressed section's data has its own report, the same
// whether the output is a new buffer or one the caller holds.
TEST(ElfFileTest, DecompressionReportsEachFault) {
  const std::vector<std::uint8_t> plain(100, 'A');
  const auto zlib = zlib_packed(plain);
  const auto zstd = zstd_packed(plain);
  const std::vector<std::uint8_t> garbage{1, 2, 3, 4, 5, 6, 7, 8};
  // A skippable frame with 4 bytes of its own, and 40 bytes that begin no frame.
  const std::vector<std::uint8_t> skippable{0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 1, 2, 3, 4};
  const std::vector<std::uint8_t> zeros(40);
  struct Case {
    const char* name;
    std::uint32_t type;
    std::uint32_t declared;
    std::vector<std::uint8_t> packed;
    std::string failure;  // of section 1
  };
  // Text after "does not decompress:" is libzstd's error name, while zlib failures carry none.
  // Declaring 99 leaves zlib short of room; declaring 101 lets the stream end at 100, which gives
  // the size message.
  const std::vector<Case> cases{
      {"Zlib", kElfCompressZlib, 100, zlib, ""},
      {"ZlibLonger", kElfCompressZlib, 99, zlib, "section 1 does not decompress (zlib)"},
      {"ZlibShorter", kElfCompressZlib, 101, zlib,
       "section 1 decompresses to 100 bytes instead of 101"},
      {"ZlibCut",
       kElfCompressZlib,
       100,
       {zlib.begin(), zlib.end() - 5},
       "section 1 does not decompress (zlib)"},
      {"ZlibGarbage", kElfCompressZlib, 100, garbage, "section 1 does not decompress (zlib)"},
      {"Zstd", kElfCompressZstd, 100, zstd, ""},
      {"ZstdTwoFrames", kElfCompressZstd, 200, joined(zstd, zstd), ""},
      // A frame that declares a 1 MiB window and no content size.
      {"ZstdWindowBeyondTheSize", kElfCompressZstd, 100, testing::zstd_streamed_frame(plain, 20),
       ""},
      {"ZstdNothing",
       kElfCompressZstd,
       100,
       {},
       "section 1 decompresses to 0 bytes instead of 100"},
      {"ZstdLonger", kElfCompressZstd, 99, zstd,
       "section 1 does not decompress: Destination buffer is too small"},
      {"ZstdCut",
       kElfCompressZstd,
       100,
       {zstd.begin(), zstd.end() - 1},
       "section 1 does not decompress: Src size is incorrect"},
      {"ZstdShortTail", kElfCompressZstd, 100, joined(zstd, std::vector<std::uint8_t>{1, 2}),
       "section 1 does not decompress: Src size is incorrect"},
      {"ZstdGarbageTail", kElfCompressZstd, 100, joined(zstd, garbage),
       "section 1 does not decompress: Src size is incorrect"},
      {"ZstdGarbage", kElfCompressZstd, 100, joined(garbage, garbage),
       "section 1 does not decompress: Unknown frame descriptor"},
      // Only a zstd frame makes the bytes after it a wrong input size.
      {"ZstdSkippableThenZeros", kElfCompressZstd, 64, joined(skippable, zeros),
       "section 1 does not decompress: Unknown frame descriptor"},
      {"ZstdSkippableFrameThenZeros", kElfCompressZstd, 100, joined(skippable, zstd, zeros),
       "section 1 does not decompress: Src size is incorrect"},
      {"ZstdShortGarbage", kElfCompressZstd, 100, garbage,
       "section 1 does not decompress: Src size is incorrect"},
      {"UnknownKind", 7, 100, zlib, "section 1 uses unknown compression 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElfWriter w;
    w.add_section({.name = ".z",
                   .flags = kShfCompressed,
                   .data = compressed_section(c.type, c.declared, c.packed)});
    const auto bytes = w.build();
    const auto file = ElfFile::parse(bytes);
    EXPECT_EQ(failure_of([&] { file.decompressed_data(1, c.declared); }), c.failure);
    // Prefilling with 0xEE makes the success check meaningful, since every byte must be
    // overwritten with 'A'.
    std::vector<std::uint8_t> out(c.declared, 0xEE);
    EXPECT_EQ(failure_of([&] { file.decompress_into(1, out); }), c.failure);
    if (c.failure.empty()) {
      // For ZstdTwoFrames, declared 200, the outputs of the two frames are joined end to end.
      EXPECT_EQ(out, std::vector<std::uint8_t>(c.declared, 'A'));
    }
  }
}

}  // namespace
}  // namespace zuv::elf

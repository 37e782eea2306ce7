/*
 * Exercises link, which takes several object images plus LinkOptions (base address, entry name,
 * retained symbols, external addresses) and returns a LinkedImage holding base, entry, a
 * name-ordered symbol map and the bytes. Sections reached from the entry and the retained symbols
 * through relocations are laid out upward from the base at their alignment, relocations are
 * applied, and everything else is left out. Small helpers build objects with ElfWriter.
 * link_failure turns an ElfError into its message, so case tables can compare outcomes, including
 * which fault wins when several are present and how memory stays bounded for huge declared sizes.
 */
#include "zuv/elf/linker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/byte_strings.hpp"
#include "support/compressed_bytes.hpp"
#include "support/elf_writer.hpp"
#include "support/log_capture.hpp"
#include "support/memory_use.hpp"
#include "zuv/elf/elf_error.hpp"

namespace zuv::elf {
namespace {

using ::testing::ElementsAre;
using testing::ElfWriter;
using testing::hex_bytes;
using testing::joined;
using ::testing::Pair;
using Bytes = std::vector<std::uint8_t>;
using Objects = std::vector<Bytes>;

// The default base. An address here is written little-endian as 00 C0 04 00 with the offset added
// to the low byte, as the expected images below show.
constexpr std::uint32_t kBase = 0x4c000;

// Builds LinkOptions positionally as base, entry, an empty third member, then externals. Tests
// that need retained_symbols set that field afterwards.
LinkOptions options(std::string entry = "start",
                    std::map<std::string, std::uint32_t> externals = {},
                    std::uint32_t base = kBase) {
  return {base, std::move(entry), {}, std::move(externals)};
}

// Copies the image bytes into a vector so they compare directly against Bytes literals.
Bytes bytes_of(const LinkedImage& image) { return Bytes(image.bytes.begin(), image.bytes.end()); }

// Narrows a writer section index to the 16-bit shndx field. The indices used in these tests are
// small.
std::uint16_t index16(std::uint32_t index) { return static_cast<std::uint16_t>(index); }

// .text (0x10 bytes, "start" at 4) whose word at 8 takes the address of
// "value" in .data (8 bytes, alignment 16), through a type 4 relocation.
ElfWriter text_and_data(bool elf64 = false) {
  ElfWriter w;
  w.elf64 = elf64;
  // Every byte is 0xAA, so only the relocated word at offset 8 differs in the image.
  const auto text = w.add_section(testing::text_section(Bytes(0x10, 0xAA)));
  const auto data = w.add_section({.name = ".data",
                                   .flags = testing::kDataFlags,
                                   .addralign = 16,
                                   .data = {1, 2, 3, 4, 5, 6, 7, 8}});
  w.add_symbol({.name = "start", .value = 4, .type = kSttFunc, .shndx = index16(text)});
  const auto value =
      w.add_symbol({.name = "value", .value = 4, .type = kSttObject, .shndx = index16(data)});
  // This table is written without the false flag used in the REL case below, so it keeps the
  // addend, and 1 is added to value's address.
  w.add_relocations(text, {{.offset = 8, .type = 4, .symbol = value, .addend = 1}});
  return w;
}

// Returns "linked" when link succeeds, otherwise the ElfError message. Exceptions of other types
// still propagate.
std::string link_failure(const Objects& objects, const LinkOptions& link_options) {
  try {
    link(objects, link_options);
  } catch (const ElfError& error) {
    return error.message();
  }
  return "linked";
}

TEST(LinkerTest, PlacesKeptSectionsFromTheBaseAndAppliesRelocations) {
  const auto image = link({text_and_data().build()}, options());
  EXPECT_EQ(image.base, kBase);
  // The entry is the base plus start's value 4. .data follows the 0x10-byte .text at 0x4c010,
  // which is already 16-aligned, so value sits at 0x4c014.
  EXPECT_EQ(image.entry, 0x4c004u);
  EXPECT_THAT(image.symbols, ElementsAre(Pair("start", 0x4c004u), Pair("value", 0x4c014u)));
  Bytes expected(0x10, 0xAA);
  const Bytes address{0x15, 0xC0, 0x04, 0x00};  // 0x4c010 + 4 + addend 1
  std::copy(address.begin(), address.end(), expected.begin() + 8);
  expected.insert(expected.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  // The image is .text then .data back to back, 0x18 bytes in all.
  EXPECT_EQ(bytes_of(image), expected);
}

TEST(LinkerTest, AlignsTileAddressesNotImageOffsets) {
  ElfWriter w;
  const auto text =
      w.add_section({.name = ".text", .flags = testing::kTextFlags, .addralign = 8, .data = {9}});
  w.add_symbol({.name = "start", .type = kSttFunc, .shndx = index16(text)});
  // The base 0x4c004 is not 8-aligned. The section goes to address 0x4c008, so the image, which
  // starts at the base, opens with four zero bytes.
  const auto image = link({w.build()}, options("start", {}, kBase + 4));
  EXPECT_EQ(bytes_of(image), (Bytes{0, 0, 0, 0, 9}));
  EXPECT_EQ(image.entry, kBase + 8);
}

TEST(LinkerTest, LeavesOutUnreachableEmptyAndUnplacedSections) {
  ElfWriter w = text_and_data();
  // Nothing refers to .lonely and it is not a root, so it stays out. Its alignment of 12, which
  // the link otherwise rejects, is never checked.
  const auto lonely = w.add_section(
      {.name = ".lonely", .flags = testing::kDataFlags, .addralign = 12, .data = {1}});
  w.add_symbol({.name = "lonely", .type = kSttObject, .shndx = index16(lonely)});
  // Kept as roots, but of kinds that are never placed, or empty: their odd alignment does not
  // matter.
  const auto note = w.add_section(
      {.name = ".note", .type = 7, .flags = 2, .addralign = 12, .data = {1, 2, 3, 4}});
  const auto tls = w.add_section(
      {.name = ".tdata", .flags = testing::kDataFlags | kShfTls, .addralign = 12, .data = {5}});
  const auto empty =
      w.add_section({.name = ".empty", .flags = testing::kDataFlags, .addralign = 12});
  const auto comment =
      w.add_section({.name = ".comment", .flags = 0, .addralign = 12, .data = {7}});
  // Symbols n, t, e and c make roots, through retained_symbols below, of the note (type 7,
  // allocated flag 2), the TLS, the empty and the unallocated sections. None of these sections is
  // placed.
  w.add_symbol({.name = "n", .type = kSttObject, .shndx = index16(note)});
  w.add_symbol({.name = "t", .type = kSttObject, .shndx = index16(tls)});
  w.add_symbol({.name = "e", .type = kSttObject, .shndx = index16(empty)});
  w.add_symbol({.name = "c", .type = kSttObject, .shndx = index16(comment)});
  LinkOptions with_roots = options();
  with_roots.retained_symbols = {"n", "t", "e", "c"};
  const auto image = link({w.build()}, with_roots);
  EXPECT_EQ(image.bytes.size(), 0x18u);  // .text and .data only
  // Symbols in sections that were not placed are also missing from the map, lonely and the four
  // roots included.
  EXPECT_THAT(image.symbols, ElementsAre(Pair("start", 0x4c004u), Pair("value", 0x4c014u)));
}

TEST(LinkerTest, NobitsAtTheEndExtendsTheImageWithZeros) {
  ElfWriter w;
  const auto text = w.add_section(testing::text_section({1, 2, 3, 4}));
  // Alignment 0 imposes nothing, so .bss lands right after the 4-byte .text at base+4.
  const auto bss = w.add_section({.name = ".bss",
                                  .type = kShtNobits,
                                  .flags = testing::kDataFlags,
                                  .addralign = 0,
                                  .nobits_size = 6});
  w.add_symbol({.name = "start", .type = kSttFunc, .shndx = index16(text)});
  const auto buffer = w.add_symbol({.name = "buffer", .type = kSttObject, .shndx = index16(bss)});
  // The type 0 relocation only makes .bss reachable. The expected bytes show that it writes
  // nothing over .text.
  w.add_relocations(text, {{.offset = 0, .type = 0, .symbol = buffer}});
  const auto image = link({w.build()}, options());
  // The 6 SHT_NOBITS bytes become zeros at the end of the image, giving 10 bytes.
  EXPECT_EQ(bytes_of(image), (Bytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(image.symbols.at("buffer"), kBase + 4);
}

// Object A: "start" in .text calls "helper" (undefined); it also defines "shared".
ElfWriter caller() {
  ElfWriter w;
  const auto text = w.add_section(testing::text_section(Bytes(8, 0)));
  w.add_symbol({.name = "start", .type = kSttFunc, .shndx = index16(text)});
  const auto shared =
      w.add_symbol({.name = "shared", .value = 4, .type = kSttFunc, .shndx = index16(text)});
  // helper has no section, so it is undefined and must come from another object or from the
  // externals.
  const auto helper = w.add_symbol({.name = "helper"});
  // Both entries are type 4, which writes a 32-bit little-endian address: one to helper, and one
  // to shared at offset 4 of this same .text.
  w.add_relocations(text, {{.offset = 0, .type = 4, .symbol = helper},
                           {.offset = 4, .type = 4, .symbol = shared}});
  return w;
}

// Object B: "helper" in its own .text, 8 bytes.
ElfWriter callee(std::string name = "helper", std::uint8_t binding = kStbGlobal) {
  ElfWriter w;
  // Four 0xEE bytes mark where this .text lands in a combined image.
  const auto text = w.add_section(testing::text_section({0xEE, 0xEE, 0xEE, 0xEE}));
  w.add_symbol(
      {.name = std::move(name), .binding = binding, .type = kSttFunc, .shndx = index16(text)});
  return w;
}

TEST(LinkerTest, ResolvesUndefinedSymbolsAcrossObjectsAndFromExternals) {
  // caller's 8-byte .text sits at the base, and callee's follows at 0x4c008 because helper reaches
  // it. The map lists names in sorted order.
  const auto across = link({caller().build(), callee().build()}, options());
  EXPECT_THAT(across.symbols, ElementsAre(Pair("helper", 0x4c008u), Pair("shared", 0x4c004u),
                                          Pair("start", kBase)));
  EXPECT_EQ(bytes_of(across),
            (Bytes{0x08, 0xC0, 0x04, 0, 0x04, 0xC0, 0x04, 0, 0xEE, 0xEE, 0xEE, 0xEE}));

  // With helper given as 0x1234, callee is not passed. The image is only caller's 8 bytes, and its
  // first word reads 34 12 00 00.
  const auto external = link({caller().build()}, options("start", {{"helper", 0x1234}}));
  EXPECT_EQ(bytes_of(external), (Bytes{0x34, 0x12, 0, 0, 0x04, 0xC0, 0x04, 0}));
  // No object and no external defines helper.
  EXPECT_EQ(link_failure({caller().build()}, options()), "link error: undefined symbol helper");
}

TEST(LinkerTest, ExternalReplacesADefinitionInTheMapButNotInsideItsObject) {
  // Externals win in the returned map and set the entry to 0x7777, yet placement still follows the
  // objects' own start.
  const auto image = link({caller().build(), callee().build()},
                          options("start", {{"shared", 0x9999}, {"start", 0x7777}}));
  EXPECT_EQ(image.entry, 0x7777u);
  EXPECT_EQ(image.symbols.at("shared"), 0x9999u);
  // The relocation against "shared" inside its own object keeps the object's address.
  EXPECT_EQ(bytes_of(image)[4], 0x04);
  EXPECT_EQ(bytes_of(image)[5], 0xC0);
}

TEST(LinkerTest, LogsTheResolvedSymbolMapInDebugForm) {
  // Captures the log output at debug level while the link runs.
  testing::LogCapture log("debug");
  link({caller().build(), callee().build()}, options("start", {{"a\"b", 1}}));
  // The map is printed with quoted, escaped names and decimal addresses: 311296, 311300 and 311304
  // are 0x4c000, 0x4c004 and 0x4c008. The external "a\"b" appears too, and two sections were kept.
  EXPECT_THAT(
      log.text(),
      ::testing::HasSubstr(
          R"(resolved linked symbols symbols={"a\"b": 1, "helper": 311304, "shared": 311300, "start": 311296})"));
  EXPECT_THAT(log.text(), ::testing::HasSubstr("retained reachable sections sections=2"));
}

TEST(LinkerTest, RelTakesAddendZeroAndIgnoresTheBytesInPlace) {
  ElfWriter w;
  const auto text = w.add_section(testing::text_section({0x55, 0x55, 0x55, 0x55}));
  const auto start = w.add_symbol({.name = "start", .type = kSttFunc, .shndx = index16(text)});
  // The false flag writes a REL table, so the addend 100 is not carried. The result is start's
  // address alone, and the 0x55 bytes underneath do not act as an addend.
  w.add_relocations(text, {{.offset = 0, .type = 4, .symbol = start, .addend = 100}}, false);
  EXPECT_EQ(bytes_of(link({w.build()}, options())), (Bytes{0x00, 0xC0, 0x04, 0x00}));
}

TEST(LinkerTest, RelocationBoundIsTheImageNotTheSection) {
  ElfWriter w;
  const auto text = w.add_section(testing::text_section({0, 0, 0, 0}));
  const auto data =
      w.add_section({.name = ".data", .flags = testing::kDataFlags, .data = {0, 0, 0, 0}});
  const auto start = w.add_symbol({.name = "start", .type = kSttFunc, .shndx = index16(text)});
  const auto d =
      w.add_symbol({.name = "d", .binding = kStbLocal, .type = kSttObject, .shndx = index16(data)});
  // The type 1 entry sits at offset 4, past the 4-byte .text but inside .data, which the type 0
  // entry keeps. start 0x4c000 plus the addend -0x4c000+0x7F gives 0x7F, written into .data's
  // bytes.
  w.add_relocations(text, {{.offset = 4, .type = 1, .symbol = start, .addend = -0x4c000 + 0x7F},
                           {.offset = 0, .type = 0, .symbol = d}});
  EXPECT_EQ(bytes_of(link({w.build()}, options())), (Bytes{0, 0, 0, 0, 0x7F, 0, 0, 0}));
}

TEST(LinkerTest, LinksObjectsOfAnyClassAndMachine) {
  // link accepts an ELF64 object for machine 62, both of which inspect_object refuses. The image
  // is the same 0x18 bytes.
  ElfWriter w = text_and_data(true);
  w.machine = 62;
  EXPECT_EQ(link({w.build()}, options()).bytes.size(), 0x18u);
}

TEST(LinkerTest, ResolvesExtendedSectionIndices) {
  ElfWriter w;
  const auto text = w.add_section(testing::text_section({1, 2, 3, 4}));
  // shndx is SHN_XINDEX, so the section comes from the extended index. The value 2 puts the entry
  // at base+2.
  w.add_symbol(
      {.name = "start", .value = 2, .type = kSttFunc, .shndx = kShnXindex, .xindex = text});
  EXPECT_EQ(link({w.build()}, options()).entry, kBase + 2);
}

TEST(LinkerTest, CopiesCompressedSectionsWhoseContentsMatchTheirSize) {
  // 23 bytes of 'A' pack into 11 zlib bytes: with the 12-byte header, sh_size is 23 too.
  const Bytes plain(23, 'A');
  const Bytes data =
      testing::compressed_section_data(kElfCompressZlib, 23, 1, testing::zlib_packed(plain));
  // This case only tests a matching size if the 12-byte header plus the packed bytes equals the
  // declared 23, so that premise is checked first.
  ASSERT_EQ(data.size(), 23u);
  ElfWriter w;
  w.add_section({.name = ".text", .flags = testing::kTextFlags | kShfCompressed, .data = data});
  w.add_symbol({.name = "start", .type = kSttFunc, .shndx = 1});
  EXPECT_EQ(bytes_of(link({w.build()}, options())), plain);
}

// What follows the .bss of with_bss.
enum class AfterBss { Nothing, Data, OddlyAlignedData };

// .text with "start", then .bss (SHT_NOBITS) of `bss_size` bytes with a local
// "big" at `big_at`, then maybe a kept .data of 4 bytes; all kept. The .text
// relocations (type 0 unless said) reach .bss and .data.
Objects with_bss(std::uint64_t bss_size, AfterBss after = AfterBss::Nothing,
                 std::uint64_t big_at = 0, testing::ElfWriterRelocation extra = {}) {
  ElfWriter w;
  // ELF64 lets the SHT_NOBITS size go beyond 32 bits.
  w.elf64 = true;
  const auto text = w.add_section(testing::text_section({1, 2, 3, 4}));
  const auto bss = w.add_section(
      {.name = ".bss", .type = kShtNobits, .flags = testing::kDataFlags, .nobits_size = bss_size});
  w.add_symbol({.name = "start", .type = kSttFunc, .shndx = index16(text)});
  const auto big = w.add_symbol({.name = "big",
                                 .value = big_at,
                                 .binding = kStbLocal,
                                 .type = kSttObject,
                                 .shndx = index16(bss)});
  // A type 0 relocation to big keeps .bss placed without writing any bytes.
  std::vector<testing::ElfWriterRelocation> relocations{{.type = 0, .symbol = big}};
  if (after != AfterBss::Nothing) {
    // An alignment of 12 only turns into an error once .data is placed after .bss.
    const auto data = w.add_section({.name = ".data",
                                     .flags = testing::kDataFlags,
                                     .addralign = after == AfterBss::Data ? 1u : 12u,
                                     .data = {5, 6, 7, 8}});
    const auto symbol = w.add_symbol({.name = "after", .type = kSttObject, .shndx = index16(data)});
    relocations.push_back({.type = 0, .symbol = symbol});
  }
  // The extra entry is added only when its type is nonzero. It always targets big and keeps its
  // own offset, type and addend. The default has type 0 and adds nothing.
  if (extra.type != 0) relocations.push_back({extra.offset, extra.type, big, extra.addend});
  w.add_relocations(text, std::move(relocations));
  return {w.build()};
}

TEST(LinkerTest, AnImageThatEndsBeyondTheAddressSpaceFailsBeforeItsMemoryIsTaken) {
  // 16 GiB of declared zeros at the end or in the middle: no image is made.
  for (const AfterBss after : {AfterBss::Nothing, AfterBss::Data}) {
    // 0x400000000 bytes, 16 GiB, of SHT_NOBITS from base 0x4c000 end far past 2^32, whether .bss
    // comes last or .data follows it.
    const Objects objects = with_bss(0x400000000, after);
    std::string message;
    const auto growth =
        zuv::testing::peak_resident_growth([&] { message = link_failure(objects, options()); });
    EXPECT_EQ(message, "link error: image address overflow");
    // peak_resident_growth may yield no value, so the bound is checked only when it does. The
    // bound keeps the failed link far below the declared 16 GiB.
    if (growth) {
      EXPECT_LT(*growth, 16 * zuv::testing::kMiB);
    }
  }
  // 2^62 still fits a 64-bit size, so the address check refuses it, not the size check.
  EXPECT_EQ(link_failure(with_bss(std::uint64_t{1} << 62), options()),
            "link error: image address overflow");
}

// At a base 0x1000 below 2^32, after a .text of 4 bytes: the image may end at
// 0xFFFFFFFF; one that ends higher is refused only when every step after
// placement passes, so that their faults are reported as for any image.
TEST(LinkerTest, AnImageBeyondTheAddressSpaceReportsTheFirstFaultOfTheLink) {
  // .text fills 0xFFFFF000 to 0xFFFFF003, so .bss starts at 0xFFFFF004. 0xFFC bytes end with the
  // last byte at 0xFFFFFFFF, while 0x2000 bytes cross 2^32.
  constexpr std::uint32_t kHighBase = 0xFFFFF000;
  const LinkOptions high = options("start", {}, kHighBase);
  struct Case {
    const char* name;
    Objects objects;
    std::string outcome;  // "linked" or the failure
  };
  // Each faulty case also crosses 2^32, yet its own error wins. big at 0x1000 lies at 0x100000004.
  // Type 2 cannot hold 0xFFFFF004. Offset 0x2004 equals the image size 4+0x2000 and so falls
  // outside, while 0x1FFC passes and leaves only the address error.
  const std::vector<Case> cases{
      {"LastByteAt0xFFFFFFFF", with_bss(0xFFC), "linked"},
      {"LastByteBelow", with_bss(0xFFB), "linked"},
      {"BssAcross2To32", with_bss(0x2000), "link error: image address overflow"},
      {"SymbolInsideAcross", with_bss(0x2000, AfterBss::Nothing, 0x1000),
       "link error: symbol address overflow"},
      {"OddAlignmentAfter", with_bss(0x2000, AfterBss::OddlyAlignedData),
       "link error: non-power-of-two section alignment"},
      {"RelocationValue", with_bss(0x2000, AfterBss::Nothing, 0, {.offset = 0, .type = 2}),
       "link error: unrepresentable relocation type 2 value 0xfffff004"},
      {"RelocationPastTheEnd",
       with_bss(0x2000, AfterBss::Nothing, 0, {.offset = 0x2004, .type = 5}),
       "link error: relocation outside section"},
      {"RelocationAtTheEnd", with_bss(0x2000, AfterBss::Nothing, 0, {.offset = 0x1FFC, .type = 5}),
       "link error: image address overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(link_failure(c.objects, high), c.outcome);
  }
  // The highest image is 4 + 0xFFC = 0x1000 bytes, and big sits right after .text at 0xFFFFF004.
  const auto highest = link(with_bss(0xFFC), high);
  EXPECT_EQ(highest.bytes.size(), 0x1000u);
  EXPECT_EQ(highest.symbols.at("big"), kHighBase + 4);
}

// A compressed .text holding "start" (an ELF32 compression header of `type`
// whose size is the section's, then `packed`), and a .bss of 0x2000 bytes
// that a relocation of type 0 keeps.
Objects compressed_text_then_bss(std::uint32_t type, const Bytes& packed) {
  // The header declares an uncompressed size equal to the section size, 12 header bytes plus the
  // packed bytes. A stream must decode to exactly that many bytes for the section to link.
  const auto size = static_cast<std::uint32_t>(12 + packed.size());
  ElfWriter w;
  const auto text =
      w.add_section({.name = ".text",
                     .flags = testing::kTextFlags | kShfCompressed,
                     .data = testing::compressed_section_data(type, size, 1, packed)});
  const auto bss = w.add_section(
      {.name = ".bss", .type = kShtNobits, .flags = testing::kDataFlags, .nobits_size = 0x2000});
  w.add_symbol({.name = "start", .type = kSttFunc, .shndx = index16(text)});
  const auto buffer = w.add_symbol({.name = "buffer", .binding = kStbLocal, .shndx = index16(bss)});
  // buffer is local. The type 0 entry is what keeps the 0x2000-byte .bss, which runs past
  // 0xFFFFFFFF at the high base.
  w.add_relocations(text, {{.type = 0, .symbol = buffer}});
  return {w.build()};
}

// At the default base the image is made; at 0xFFFFF000 the .bss runs past
// 0xFFFFFFFF and it is not. Either way a compressed section is judged alike:
// what fails at the default base fails with the same report at the high base,
// and what links there is refused only for the image's address.
TEST(LinkerTest, ACompressedSectionGetsOneVerdictWhetherTheImageIsMadeOrNot) {
  constexpr const char* kLinked = "linked";
  // Every zstd decoding failure shares this prefix, followed by the zstd library's own message.
  const std::string corrupt = "object error: section 1 does not decompress: ";
  // One frame of 22 bytes, the section's size with no more input: an RLE block.
  const Bytes frame = hex_bytes("28b52ffd2016b3000041");
  // An RLE block of 1,025 bytes in a frame whose window is 1 KiB and declares
  // no content size.
  const Bytes rle_beyond_window = hex_bytes("28b52ffd00000b2000ba");
  // A legacy-format frame (version 0.7) with no content, then a frame of 31
  // bytes, the section's size.
  const Bytes legacy_then_frame = hex_bytes(
      "27b52ffd0000c00000"
      "28b52ffd201ffb000041");
  // Cutting two bytes from this zlib stream gives the zlib failure, whose message carries no
  // detail text.
  const Bytes zlib = testing::zlib_packed(Bytes(0x40, 'A'));
  struct Case {
    const char* name;
    std::uint32_t type;
    Bytes packed;
    std::string at_default_base;
  };
  // The padded case adds a skippable frame of 1025 - 12 - 10 = 1003 bytes, so the section holds
  // 1025 bytes, the RLE block's output, and it links.
  const std::vector<Case> cases{
      {"Zstd", kElfCompressZstd, frame, kLinked},
      {"RawBlockBeyondTheContentSize", kElfCompressZstd, hex_bytes("28b52ffd2000010100"),
       corrupt + "Src size is incorrect"},
      {"RleBlockBeyondTheOutput", kElfCompressZstd, rle_beyond_window,
       corrupt + "Destination buffer is too small"},
      {"RleBlockBeyondTheWindowPaddedToSize", kElfCompressZstd,
       joined(rle_beyond_window, testing::skippable_frame(1025 - 12 - 10)), kLinked},
      {"SkippableThenBytes", kElfCompressZstd,
       joined(hex_bytes("502a4d1800000000"), Bytes(9, 0xFF)), corrupt + "Src size is incorrect"},
      {"SkippableLongerThanTheInput", kElfCompressZstd, hex_bytes("502a4d18f8ffffff"),
       corrupt + "Unsupported frame parameter"},
      {"ChecksumCutShort", kElfCompressZstd, hex_bytes("28b52ffd04000900002feada"),
       corrupt + "Restored data doesn't match checksum"},
      {"LegacyFrameThenFrame", kElfCompressZstd, legacy_then_frame, kLinked},
      {"FrameThenBytes", kElfCompressZstd, joined(frame, Bytes(3, 0)),
       corrupt + "Src size is incorrect"},
      {"ZlibCut", kElfCompressZlib, Bytes(zlib.begin(), zlib.end() - 2),
       "object error: section 1 does not decompress (zlib)"},
  };
  const LinkOptions high = options("start", {}, 0xFFFFF000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Objects objects = compressed_text_then_bss(c.type, c.packed);
    EXPECT_EQ(link_failure(objects, options()), c.at_default_base);
    // At the high base, a case that linked fails only on the image's address, and any decoding
    // failure is reported unchanged. The section is therefore judged the same way whether or not
    // the image fits.
    EXPECT_EQ(link_failure(objects, high), c.at_default_base == kLinked
                                               ? "link error: image address overflow"
                                               : c.at_default_base);
  }
}

// .text reaches sections A and B, then A again; each fails when it is
// looked at. The worklist takes the newest reach first, so A's fault is the
// one reported (out-of-range sections, and sections whose relocations fail).
TEST(LinkerTest, ASectionReachedAgainIsLookedAtFirst) {
  // With in_range false, a and b point at sections 50 and 51, which do not exist. With it true,
  // they get real sections whose own relocations name symbols 97 and 98, past the 4-entry table.
  const auto object = [](bool in_range, bool a_first) {
    ElfWriter w;
    const auto text = w.add_section(testing::text_section({0, 0, 0, 0}));
    w.add_symbol({.name = "start", .type = kSttFunc, .shndx = index16(text)});
    std::uint32_t targets[2];
    for (std::uint32_t k = 0; k < 2; ++k) {
      std::uint16_t shndx = static_cast<std::uint16_t>(50 + k);
      if (in_range) {
        shndx = index16(w.add_section(testing::text_section({0, 0, 0, 0}, k == 0 ? ".a" : ".b")));
        w.add_relocations(shndx, {{.type = 0, .symbol = 97 + k}});
      }
      targets[k] = w.add_symbol({.name = k == 0 ? "a" : "b", .binding = kStbLocal, .shndx = shndx});
    }
    // The relocations reach first, then second, then first again. The expected error always
    // belongs to first, the target of the last entry.
    const std::uint32_t first = targets[a_first ? 0 : 1];
    const std::uint32_t second = targets[a_first ? 1 : 0];
    w.add_relocations(text, {{.type = 0, .symbol = first},
                             {.type = 0, .symbol = second},
                             {.type = 0, .symbol = first}});
    return Objects{w.build()};
  };
  EXPECT_EQ(link_failure(object(false, true), options()),
            "object error: section index 50 is out of range");
  EXPECT_EQ(link_failure(object(false, false), options()),
            "object error: section index 51 is out of range");
  EXPECT_EQ(link_failure(object(true, true), options()),
            "object error: symbol index 97 is out of range (4 symbols)");
  EXPECT_EQ(link_failure(object(true, false), options()),
            "object error: symbol index 98 is out of range (4 symbols)");
}

TEST(LinkerTest, AlignmentOverflowsAreReported) {
  // align(5, 4) rounds up to 8, and align_image_offset with these arguments keeps 4.
  EXPECT_EQ(align(5, 4), 8u);
  EXPECT_EQ(align_image_offset(4, 0, 8), 4u);
  try {
    // Rounding a value within 0x100 of 2^64 up to a multiple of 2^63 would need 2^64, which does
    // not fit, so the call must throw instead of wrapping.
    align(~std::uint64_t{0} - 0xFF, std::uint64_t{1} << 63);
    FAIL() << "no error";
  } catch (const ElfError& error) {
    EXPECT_EQ(error.message(), "link error: alignment overflow");
  }
}

// One named case for the table below. The objects are built when the test runs, and the options
// default to entry "start" at kBase.
struct FailureCase {
  const char* name;
  std::function<Objects()> objects;
  std::string message;
  LinkOptions link_options = options();
};

// One object with .text holding "start" and one relocation of the given kind.
Objects with_relocation(testing::ElfWriterSymbol target, std::uint32_t type = 4,
                        std::int64_t addend = 0, std::uint64_t offset = 0, bool elf64 = false) {
  // Serves the target-kind cases of the table. An absolute or a common target both give "absolute
  // symbol unsupported", and an unreadable undefined name fails as an object error. Type 2 cannot
  // hold 0x4c000, and a 4-byte type 4 write at offset 2 runs past the 4-byte image.
  ElfWriter w;
  w.elf64 = elf64;
  const auto text = w.add_section(testing::text_section({0, 0, 0, 0}));
  w.add_symbol({.name = "start", .type = kSttFunc, .shndx = index16(text)});
  const auto symbol = w.add_symbol(std::move(target));
  w.add_relocations(text, {{.offset = offset, .type = type, .symbol = symbol, .addend = addend}});
  return {w.build()};
}

// "tmp" defined in both objects; the second also defines a symbol whose
// address overflows, after "tmp" or before it.
Objects repeated_and_overflowing(bool overflow_first) {
  // far's value 0xFFFFFFFF added to a section address in the image overflows 32 bits. The order of
  // the two symbols inside b decides whether the duplicate tmp or the overflow is met first, and
  // that first fault is the one expected.
  const testing::ElfWriterSymbol tmp{
      .name = "tmp", .binding = kStbLocal, .type = kSttObject, .shndx = 1};
  const testing::ElfWriterSymbol far{
      .name = "far", .value = 0xFFFFFFFF, .binding = kStbLocal, .type = kSttObject, .shndx = 1};
  auto a = caller();
  a.add_symbol(tmp);
  auto b = callee();
  b.add_symbol(overflow_first ? far : tmp);
  b.add_symbol(overflow_first ? tmp : far);
  return {a.build(), b.build()};
}

class LinkFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LinkFailureTest, FailsWithTheMessage) {
  EXPECT_EQ(link_failure(GetParam().objects(), GetParam().link_options), GetParam().message);
}

// Each case's name becomes its test name through the generator at the end. EntryOnlyExternal and
// EntryOnlyLocal show that the entry must be defined globally in an object: neither an external
// nor a local start counts as the retained symbol.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkFailureTest,
    ::testing::Values(
        FailureCase{"UnparsableObject",
                    [] {
                      // Three bytes cannot hold the magic. link reports the reader's bad-magic
                      // object error, not inspect_object's ELF32 message.
                      return Objects{{1, 2, 3}};
                    },
                    "object error: not an ELF file (bad magic)"},
        FailureCase{"DuplicateGlobal",
                    [] {
                      // Two objects each define a global helper.
                      return Objects{caller().build(), callee().build(), callee().build()};
                    },
                    "link error: duplicate symbol helper"},
        FailureCase{"WeakDoesNotGiveWay",
                    [] {
                      // A weak definition still clashes with the global one instead of giving way.
                      return Objects{caller().build(), callee().build(),
                                     callee("helper", kStbWeak).build()};
                    },
                    "link error: duplicate symbol helper"},
        FailureCase{"EntryOnlyExternal", [] { return Objects{callee().build()}; },
                    "link error: missing retained symbol start", options("start", {{"start", 1}})},
        FailureCase{"EntryOnlyLocal", [] { return Objects{callee("start", kStbLocal).build()}; },
                    "link error: missing retained symbol start"},
        FailureCase{
            "OddAlignment",
            [] {
              ElfWriter w;
              // An alignment of 12 is not a power of two, and this .text is placed because it
              // holds start.
              w.add_section(
                  {.name = ".text", .flags = testing::kTextFlags, .addralign = 12, .data = {1}});
              w.add_symbol({.name = "start", .type = kSttFunc, .shndx = 1});
              return Objects{w.build()};
            },
            "link error: non-power-of-two section alignment"},
        FailureCase{"ImageAddressOverflow",
                    [] {
                      ElfWriter w;
                      w.add_section(testing::text_section({1, 2, 3, 4}));
                      w.add_section(testing::text_section({5}, ".text.b"));
                      w.add_symbol({.name = "start", .type = kSttFunc, .shndx = 1});
                      w.add_symbol({.name = "b", .type = kSttFunc, .shndx = 2});
                      // Base 0xFFFFFFFC leaves room for .text's 4 bytes only. .text.b, reached by
                      // the type 0 entry, would start at 2^32.
                      w.add_relocations(1, {{.type = 0, .symbol = 2}});
                      return Objects{w.build()};
                    },
                    "link error: image address overflow", options("start", {}, 0xFFFFFFFC)},
        FailureCase{"ImageSizeOverflow",
                    [] {
                      ElfWriter w;
                      w.elf64 = true;
                      w.add_section(testing::text_section({1, 2, 3, 4}));
                      // A SHT_NOBITS size of 2^64-1 after 4 bytes of .text cannot be added to the
                      // image size.
                      w.add_section({.name = ".bss",
                                     .type = kShtNobits,
                                     .flags = testing::kDataFlags,
                                     .nobits_size = ~std::uint64_t{0}});
                      w.add_symbol({.name = "start", .type = kSttFunc, .shndx = 1});
                      w.add_symbol({.name = "big", .type = kSttObject, .shndx = 2});
                      w.add_relocations(1, {{.type = 0, .symbol = 2}});
                      return Objects{w.build()};
                    },
                    "link error: image size overflow"},
        FailureCase{"CompressedSizeMismatch",
                    [] {
                      ElfWriter w;
                      // A 12-byte header of type 1 declaring 99 bytes, with nothing after it. The
                      // declared size differs from the section's 12, and this is reported as a
                      // size mismatch, not as a decoding error.
                      w.add_section({.name = ".text",
                                     .flags = testing::kTextFlags | kShfCompressed,
                                     .data = {1, 0, 0, 0, 99, 0, 0, 0, 1, 0, 0, 0}});
                      w.add_symbol({.name = "start", .type = kSttFunc, .shndx = 1});
                      return Objects{w.build()};
                    },
                    "link error: section data size mismatch"},
        FailureCase{"SymbolAddressOverflow",
                    [] {
                      // far has value 0xFFFFFFFF in .text, so its address lies beyond 2^32 from
                      // the base. The type 0 entry makes it a target.
                      return with_relocation(
                          {.name = "far", .value = 0xFFFFFFFF, .type = kSttFunc, .shndx = 1}, 0);
                    },
                    "link error: symbol address overflow"},
        FailureCase{
            "LocalNamesCollideAcrossObjects",
            [] {
              // Local symbols of different objects share one name space in the map, so two local
              // tmp symbols collide.
              auto a = caller();
              a.add_symbol({.name = "tmp", .binding = kStbLocal, .type = kSttObject, .shndx = 1});
              auto b = callee();
              b.add_symbol({.name = "tmp", .binding = kStbLocal, .type = kSttObject, .shndx = 1});
              return Objects{a.build(), b.build()};
            },
            "link error: duplicate symbol tmp"},
        FailureCase{"TheFirstRepetitionInTableOrderIsReported",
                    [] {
                      auto a = caller();
                      auto b = callee();
                      // Each object defines zz before aa. zz is reported even though aa sorts
                      // first, so table order decides which repetition is reported.
                      for (auto* w : {&a, &b}) {
                        for (const char* name : {"zz", "aa"}) {
                          w->add_symbol(
                              {.name = name, .binding = kStbLocal, .type = kSttObject, .shndx = 1});
                        }
                      }
                      return Objects{a.build(), b.build()};
                    },
                    "link error: duplicate symbol zz"},
        FailureCase{"ARepetitionBeforeAnAddressOverflowIsReported",
                    [] { return repeated_and_overflowing(false); },
                    "link error: duplicate symbol tmp"},
        FailureCase{"AnAddressOverflowBeforeARepetitionIsReported",
                    [] { return repeated_and_overflowing(true); },
                    "link error: symbol address overflow"},
        FailureCase{"SymbolIndexZeroEvenForTypeZero",
                    [] {
                      // Symbol 0 is refused as a target even by type 0, which writes nothing.
                      ElfWriter w;
                      w.add_section(testing::text_section({0, 0, 0, 0}));
                      w.add_symbol({.name = "start", .type = kSttFunc, .shndx = 1});
                      w.add_relocations(1, {{.type = 0, .symbol = 0}});
                      return Objects{w.build()};
                    },
                    "link error: unsupported relocation target Absolute"},
        FailureCase{"BadSymbolIndex",
                    [] {
                      // Index 7 against a table of 2 entries: the null symbol and start.
                      ElfWriter w;
                      w.add_section(testing::text_section({0, 0, 0, 0}));
                      w.add_symbol({.name = "start", .type = kSttFunc, .shndx = 1});
                      w.add_relocations(1, {{.type = 0, .symbol = 7}});
                      return Objects{w.build()};
                    },
                    "object error: symbol index 7 is out of range (2 symbols)"},
        FailureCase{"UnreadableUndefinedName",
                    [] { return with_relocation({.name = "x", .name_override = 0xFFFF}); },
                    "object error: symbol name at string offset 65535 cannot be read"},
        FailureCase{"AbsoluteTarget",
                    [] { return with_relocation({.name = "abs", .shndx = kShnAbs}); },
                    "link error: absolute symbol unsupported"},
        FailureCase{"CommonTarget",
                    [] { return with_relocation({.name = "com", .shndx = kShnCommon}); },
                    "link error: absolute symbol unsupported"},
        FailureCase{"DiscardedTarget",
                    [] {
                      ElfWriter w;
                      w.add_section(testing::text_section({0, 0, 0, 0}));
                      // .comment has no flags, so it is never placed, and a relocation to its
                      // symbol fails.
                      w.add_section({.name = ".comment", .data = {1}});
                      w.add_symbol({.name = "start", .type = kSttFunc, .shndx = 1});
                      w.add_symbol(
                          {.name = "c", .binding = kStbLocal, .type = kSttObject, .shndx = 2});
                      w.add_relocations(1, {{.type = 4, .symbol = 2}});
                      return Objects{w.build()};
                    },
                    "link error: symbol refers to discarded section"},
        FailureCase{"ValueOverflow",
                    [] {
                      // An ELF64 addend of INT64_MAX plus s's address 0x4c000 does not fit.
                      return with_relocation({.name = "s", .type = kSttFunc, .shndx = 1}, 5,
                                             INT64_MAX, 0, true);
                    },
                    "link error: relocation value overflow"},
        FailureCase{"NegativeValue",
                    [] {
                      // s is at 0x4c000, so the addend -0x4c001 gives -1.
                      return with_relocation({.name = "s", .type = kSttFunc, .shndx = 1}, 4,
                                             -0x4c001);
                    },
                    "link error: negative relocation value"},
        FailureCase{"OffsetOverflow",
                    [] {
                      ElfWriter w;
                      w.elf64 = true;
                      w.add_section(testing::text_section({0, 0, 0, 0}));
                      w.add_section(testing::text_section({0, 0, 0, 0}, ".text.b"));
                      w.add_symbol({.name = "start", .type = kSttFunc, .shndx = 1});
                      w.add_symbol({.name = "b", .type = kSttFunc, .shndx = 2});
                      w.add_relocations(1, {{.type = 0, .symbol = 2}});
                      // An offset of 2^64-1 added to .text.b's position at image offset 4
                      // overflows.
                      w.add_relocations(2, {{.offset = ~std::uint64_t{0}, .type = 4, .symbol = 2}});
                      return Objects{w.build()};
                    },
                    "link error: relocation offset overflow"},
        FailureCase{
            "RelocationOutsideImage",
            [] { return with_relocation({.name = "s", .type = kSttFunc, .shndx = 1}, 4, 0, 2); },
            "link error: relocation outside section"},
        FailureCase{"UnrepresentableValue",
                    [] { return with_relocation({.name = "s", .type = kSttFunc, .shndx = 1}, 2); },
                    "link error: unrepresentable relocation type 2 value 0x4c000"},
        FailureCase{"EntryInAnEmptySection",
                    [] {
                      ElfWriter w;
                      // This .text has no bytes, so it is never placed and start gets no address.
                      w.add_section({.name = ".text", .flags = testing::kTextFlags});
                      w.add_symbol({.name = "start", .type = kSttFunc, .shndx = 1});
                      return Objects{w.build()};
                    },
                    "link error: missing entry symbol start"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuv::elf

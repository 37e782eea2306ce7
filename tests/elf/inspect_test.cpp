/*
 * Checks inspect_object, which reads one relocatable object and reports its architecture name, its
 * section names in table order, its sorted defined and undefined symbol names, and its sorted
 * distinct relocation types. Objects come from fixtures or are built with ElfWriter, and some have
 * one byte changed to break a header field. Failures are read through ElfError. Header checks give
 * link errors with fixed texts, while a structure the reader cannot parse becomes an object error
 * whose single cause is the reader's message.
 */
#include "zuv/elf/inspect.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/elf_fixtures.hpp"
#include "zuv/elf/elf_error.hpp"
#include "zuv/elf/elf_file.hpp"

namespace zuv::elf {
namespace {

using ::testing::ElementsAre;
using testing::ElfWriter;
using ::testing::IsEmpty;

// Returns the ElfError that inspect_object throws. If it throws nothing, a non-fatal failure is
// recorded and a link error with empty text is returned, so the caller's message checks still run
// and fail.
ElfError inspect_error(const std::vector<std::uint8_t>& bytes) {
  try {
    inspect_object(bytes);
  } catch (const ElfError& e) {
    return e;
  }
  ADD_FAILURE() << "inspect_object accepted the bytes";
  return ElfError::link("");
}

// Section names keep the table's order, including both relocation sections, while relocation types
// come out ascending and once each.
TEST(InspectTest, SummarisesAKernelObject) {
  const auto summary = inspect_object(testing::kernel_object());
  EXPECT_EQ(summary.architecture, "Vorrel");
  EXPECT_THAT(summary.sections, ElementsAre(".text", ".data", ".rela.text", ".rel.data", ".symtab",
                                            ".strtab", ".shstrtab"));
  EXPECT_THAT(summary.defined_symbols, ElementsAre("add", "table"));
  EXPECT_THAT(summary.undefined_symbols, ElementsAre("helper"));
  EXPECT_THAT(summary.relocation_types, ElementsAre(1, 4, 9));
}

TEST(InspectTest, ObjectWithoutSymbolsOrRelocations) {
  ElfWriter w;
  w.add_section(testing::text_section({0, 0, 0, 0}));
  // An unnamed section is still listed, as an empty string. With no symbols, the expected list has
  // .shstrtab but no .symtab or .strtab.
  w.add_section({.name = ""});
  const auto summary = inspect_object(w.build());
  EXPECT_THAT(summary.sections, ElementsAre(".text", "", ".shstrtab"));
  EXPECT_THAT(summary.defined_symbols, IsEmpty());
  EXPECT_THAT(summary.undefined_symbols, IsEmpty());
  EXPECT_THAT(summary.relocation_types, IsEmpty());
}

// The expected lists show the rule. Defined names come sorted with repeats kept. A local name
// starting with '$' is dropped, but the global "$global" stays. Section, file, TLS (type 6),
// absolute and common symbols are left out, as are the nameless one and the one whose name cannot
// be read, which causes no error. An SHN_XINDEX symbol counts through its extended index. Only the
// SHN_UNDEF function is undefined; the STT_FILE symbol at SHN_UNDEF is not.
TEST(InspectTest, AppliesTheDefinitionRule) {
  ElfWriter w;
  const auto text = static_cast<std::uint16_t>(w.add_section(testing::text_section({0, 0, 0, 0})));
  w.add_symbol({.name = "$local", .binding = kStbLocal, .shndx = text});
  w.add_symbol({.name = "local_plain", .binding = kStbLocal, .shndx = text});
  w.add_symbol({.name = "local_plain", .binding = kStbLocal, .shndx = text});
  w.add_symbol({.name = "section", .binding = kStbLocal, .type = kSttSection, .shndx = text});
  w.add_symbol({.name = "$global", .shndx = text});
  w.add_symbol({.name = "weak", .binding = kStbWeak, .type = kSttObject, .shndx = text});
  w.add_symbol({.name = "absolute", .type = kSttObject, .shndx = kShnAbs});
  w.add_symbol({.name = "common", .type = kSttObject, .shndx = kShnCommon});
  w.add_symbol({.name = "tls", .type = 6, .shndx = text});
  w.add_symbol({.name = "undefined_func", .type = kSttFunc, .shndx = kShnUndef});
  w.add_symbol({.name = "file", .binding = kStbLocal, .type = kSttFile, .shndx = kShnUndef});
  w.add_symbol({.name = "", .type = kSttFunc, .shndx = text});
  w.add_symbol({.name = "far", .type = kSttFunc, .shndx = kShnXindex, .xindex = text});
  w.add_symbol({.name = "unreadable", .type = kSttFunc, .shndx = text, .name_override = 0xFFFFFF});
  const auto summary = inspect_object(w.build());
  EXPECT_THAT(summary.defined_symbols,
              ElementsAre("$global", "far", "local_plain", "local_plain", "weak"));
  EXPECT_THAT(summary.undefined_symbols, ElementsAre("undefined_func"));
}

TEST(InspectTest, CollectsDistinctRelocationTypesOfEverySection) {
  ElfWriter w;
  const auto a = w.add_section(testing::text_section({0, 0, 0, 0}));
  const auto b = w.add_section(testing::text_section({0, 0, 0, 0}, ".text.b"));
  const auto sym = w.add_symbol({.name = "f", .shndx = static_cast<std::uint16_t>(a)});
  w.add_relocations(a, {{.type = 9, .symbol = sym}, {.type = 1, .symbol = sym}});
  // Types 9, 1, 9 and 4 reduce to 1, 4, 9. The REL table of .text.b counts like a RELA one, and
  // its type 4 entry against symbol 0 is still collected.
  w.add_relocations(b, {{.type = 9, .symbol = sym}, {.type = 4, .symbol = 0}}, false);
  // A relocation section that names no section does not count.
  w.add_relocations(99, {{.type = 17, .symbol = sym}});
  EXPECT_THAT(inspect_object(w.build()).relocation_types, ElementsAre(1, 4, 9));
}

TEST(InspectTest, RejectsWhatIsNotAVorrelObject) {
  const auto valid = testing::kernel_object();
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto bytes = valid;
    bytes[at] = value;
    return bytes;
  };
  // Offsets 0, 4 and 5 are the first magic byte, EI_CLASS and EI_DATA, so a changed magic, class 2
  // or big-endian data all give this one message. A 19-byte prefix ends inside e_machine, which
  // needs offsets 18 and 19.
  const std::string not_elf32 = "link error: kernel object is not little-endian ELF32";
  EXPECT_EQ(inspect_error({}).message(), not_elf32);
  EXPECT_EQ(inspect_error(std::vector<std::uint8_t>(valid.begin(), valid.begin() + 19)).message(),
            not_elf32);
  EXPECT_EQ(inspect_error(with(0, 0x7E)).message(), not_elf32);
  EXPECT_EQ(inspect_error(with(4, 2)).message(), not_elf32);
  EXPECT_EQ(inspect_error(with(5, 2)).message(), not_elf32);

  ElfWriter elf64 = testing::kernel_object_writer();
  elf64.elf64 = true;
  EXPECT_EQ(inspect_error(elf64.build()).message(), not_elf32);

  // Only the low byte of e_machine at offset 18 changes. The machine is printed in lowercase hex,
  // and the error is of the Link kind rather than Object.
  const auto machine = inspect_error(with(18, 0xF3));
  EXPECT_EQ(machine.kind(), ElfError::Kind::Link);
  EXPECT_EQ(machine.message(), "link error: ELF machine 0xf3 is not Vorrel");
  EXPECT_EQ(inspect_error(with(18, 62)).message(), "link error: ELF machine 0x3e is not Vorrel");
}

TEST(InspectTest, MalformedStructureIsAnObjectErrorWithTheReaderAsCause) {
  auto bytes = testing::kernel_object();
  bytes.resize(bytes.size() - 4);  // cuts the section table short
  try {
    inspect_object(bytes);
    FAIL() << "a truncated object was accepted";
  } catch (const ElfError& error) {
    // Unlike the header checks, a truncated table is an Object error. Its message is the "object
    // error: " prefix followed by exactly the reader's one cause.
    EXPECT_EQ(error.kind(), ElfError::Kind::Object);
    const auto causes = error_causes(std::current_exception());
    ASSERT_EQ(causes.size(), 1u);
    EXPECT_TRUE(causes[0].starts_with("section table of "));
    EXPECT_EQ(error.message(), "object error: " + causes[0]);
  }
}

}  // namespace
}  // namespace zuv::elf

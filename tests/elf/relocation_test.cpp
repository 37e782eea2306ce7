/*
 * Table-driven checks of apply_relocation on small little-endian images. Each case gives a type, a
 * value, a byte offset and a base, then either the exact image afterwards or the exact link error
 * text. A failing case must hand the image back untouched. A second test checks the bounds of
 * write and read_u32 on their own.
 */
#include "zuv/elf/relocation.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/little_endian.hpp"
#include "zuv/elf/elf_error.hpp"

namespace zuv::elf {
namespace {

// Types 6 and 9 measure from this base. Type 6 checks the distance for alignment and reports it:
// base 0x1002 with value 0x1006 is distance 4, one word. Type 9 checks and reports the value
// itself and drops the remainder: 0x1008 - 0x1002 = 6 gives 1.
constexpr std::uint32_t kBase = 0x4c000;
using Bytes = std::vector<std::uint8_t>;

// The error field is compared only when after is empty, and base defaults to kBase, so most rows
// stop after after.
struct RelocationCase {
  const char* name;
  std::uint32_t type;
  std::uint64_t value;
  std::uint64_t offset;
  Bytes before;                // the image before
  std::optional<Bytes> after;  // the image after, or nothing when it fails
  std::string error = "";      // the failure's whole message
  std::uint32_t base = kBase;
};

// Four little-endian bytes, e.g. word(0x4c010) is {0x10, 0xC0, 0x04, 0x00}.
Bytes word(std::uint32_t value) {
  Bytes bytes;
  testing::append_u32(bytes, value);
  return bytes;
}

// The value text is what the code prints, which for scaled types is the scaled count: type 7 with
// 0x100000 prints 0x40000.
std::string bad(std::uint32_t type, const char* value) {
  return "link error: unrepresentable relocation type " + std::to_string(type) + " value " + value;
}

// Starting from kOnes4 shows which bits a type keeps: type 3 with value 0 leaves 0xFFF00000, so
// only the low 20 bits change.
const Bytes kZero4(4, 0);
const Bytes kOnes4(4, 0xFF);
const std::string kOutside = "link error: relocation outside section";

class RelocationTest : public ::testing::TestWithParam<RelocationCase> {};

// Comparing with before on failure means apply_relocation must finish every range and alignment
// check before writing any byte.
TEST_P(RelocationTest, WritesTheFieldOrFailsLeavingTheImage) {
  const auto& c = GetParam();
  Bytes image = c.before;
  if (c.after) {
    apply_relocation(image, c.offset, c.type, c.value, c.base);
    EXPECT_EQ(image, *c.after);
  } else {
    try {
      apply_relocation(image, c.offset, c.type, c.value, c.base);
      FAIL() << "relocation applied";
    } catch (const ElfError& error) {
      EXPECT_EQ(error.kind(), ElfError::Kind::Link);
      EXPECT_EQ(error.message(), c.error);
    }
    EXPECT_EQ(image, c.before);
  }
}

// Type 6 stores (value - base) / 4 as a 16-bit count, so kBase + 0x400 gives 0x100. Type 9 splits
// the count: 0xFFFF puts 0xFFF in bits 0-11 and 0xF in bits 16-19, giving 0x000F0FFF. Types 14, 15
// and 16 divide by 8, 16 and 32, turning 0x4c000 into 0x9800, 0x4C00 and 0x2600.
INSTANTIATE_TEST_SUITE_P(
    Types, RelocationTest,
    ::testing::Values(
        RelocationCase{"Type0WritesNothingEvenOutside", 0, 0x12345, 100, kOnes4, kOnes4},
        RelocationCase{"Type1Byte", 1, 0x12, 1, kZero4, Bytes{0, 0x12, 0, 0}},
        RelocationCase{"Type1TooLarge", 1, 0x100, 0, kZero4, std::nullopt, bad(1, "0x100")},
        RelocationCase{"Type1PlaceAtEnd", 1, 0x12, 4, kZero4, std::nullopt, bad(1, "0x12")},
        RelocationCase{"Type2HalfWord", 2, 0xBEEF, 2, kZero4, Bytes{0, 0, 0xEF, 0xBE}},
        RelocationCase{"Type2TooLarge", 2, 0x10000, 0, kZero4, std::nullopt, bad(2, "0x10000")},
        RelocationCase{"Type2AtLastByte", 2, 1, 3, kZero4, std::nullopt, kOutside},
        RelocationCase{"Type3MergesLow20Bits", 3, 0, 0, kOnes4, word(0xFFF00000)},
        RelocationCase{"Type3Value", 3, 0xABCDE, 0, kZero4, word(0xABCDE)},
        RelocationCase{"Type3TooLarge", 3, 0x100000, 0, kZero4, std::nullopt, bad(3, "0x100000")},
        RelocationCase{"Type3Outside", 3, 1, 1, kZero4, std::nullopt, kOutside},
        RelocationCase{"Type4Word", 4, 0x4c010, 0, kZero4, word(0x4c010)},
        RelocationCase{"Type4TooLarge", 4, 0x100000000, 0, kZero4, std::nullopt,
                       bad(4, "0x100000000")},
        RelocationCase{"Type5EightBytes", 5, 0x0102030405060708, 0, Bytes(8, 0),
                       Bytes{8, 7, 6, 5, 4, 3, 2, 1}},
        RelocationCase{"Type5NeedsEightBytes", 5, 1, 1, Bytes(8, 0), std::nullopt, kOutside},
        RelocationCase{"Type6WordsFromBase", 6, kBase + 0x400, 0, kZero4, Bytes{0, 1, 0, 0}},
        RelocationCase{"Type6BelowBase", 6, kBase - 4, 0, kZero4, std::nullopt, bad(6, "0x4bffc")},
        RelocationCase{"Type6Unaligned", 6, kBase + 2, 0, kZero4, std::nullopt, bad(6, "0x2")},
        RelocationCase{"Type6TooFar", 6, kBase + 0x40000, 0, kZero4, std::nullopt,
                       bad(6, "0x10000")},
        RelocationCase{"Type6DistanceFromOddBase", 6, 0x1006, 0, kZero4, Bytes{1, 0, 0, 0}, "",
                       0x1002},
        RelocationCase{"Type7WordAddress", 7, 0x4c000, 0, kOnes4, word(0xFFFC0000 | 0x13000)},
        RelocationCase{"Type7Unaligned", 7, 0x4c002, 0, kZero4, std::nullopt, bad(7, "0x4c002")},
        RelocationCase{"Type7TooLarge", 7, 0x100000, 0, kZero4, std::nullopt, bad(7, "0x40000")},
        RelocationCase{"Type8WordAddress", 8, 0x100000, 0, kZero4, word(0x40000)},
        RelocationCase{"Type8TooLarge", 8, 0x200000, 0, kZero4, std::nullopt, bad(8, "0x80000")},
        RelocationCase{"Type8Outside", 8, 4, 2, kZero4, std::nullopt, kOutside},
        RelocationCase{"Type9Split", 9, kBase + 0x400, 0, kZero4, word(0x100)},
        RelocationCase{"Type9HighBitsMoved", 9, kBase + 0x3FFFC, 0, kZero4, word(0x000F0FFF)},
        RelocationCase{"Type9KeepsOtherBits", 9, kBase + 0x3FFFC, 0, kOnes4, kOnes4},
        RelocationCase{"Type9BelowBase", 9, kBase - 4, 0, kZero4, std::nullopt, bad(9, "0x4bffc")},
        RelocationCase{"Type9Unaligned", 9, kBase + 2, 0, kZero4, std::nullopt, bad(9, "0x4c002")},
        RelocationCase{"Type9TooFar", 9, kBase + 0x40000, 0, kZero4, std::nullopt,
                       bad(9, "0x10000")},
        RelocationCase{"Type9DropsDistanceRemainder", 9, 0x1008, 0, kZero4, word(1), "", 0x1002},
        RelocationCase{"Type10Unknown", 10, 0, 0, kZero4, std::nullopt,
                       "link error: unknown Vorrel relocation 10"},
        RelocationCase{"Type13Unknown", 13, 0, 0, kZero4, std::nullopt,
                       "link error: unknown Vorrel relocation 13"},
        RelocationCase{"Type14EightByteUnits", 14, 0x4c000, 0, kZero4, Bytes{0x00, 0x98, 0, 0}},
        RelocationCase{"Type14Unaligned", 14, 0x4c004, 0, kZero4, std::nullopt, bad(14, "0x4c004")},
        RelocationCase{"Type14TooLarge", 14, 0x80000, 0, kZero4, std::nullopt, bad(14, "0x10000")},
        RelocationCase{"Type15SixteenByteUnits", 15, 0x4c000, 2, kZero4, Bytes{0, 0, 0x00, 0x4C}},
        RelocationCase{"Type15Unaligned", 15, 0x4c008, 0, kZero4, std::nullopt, bad(15, "0x4c008")},
        RelocationCase{"Type16ThirtyTwoByteUnits", 16, 0x4c000, 0, kZero4, Bytes{0x00, 0x26, 0, 0}},
        RelocationCase{"Type16TooLarge", 16, 0x200000, 0, kZero4, std::nullopt, bad(16, "0x10000")},
        RelocationCase{"Type16Outside", 16, 0x20, 3, kZero4, std::nullopt, kOutside},
        RelocationCase{"Type17MergesLow21Bits", 17, 0x1FFFFF, 0, kZero4, word(0x1FFFFF)},
        RelocationCase{"Type17TooLarge", 17, 0x200000, 0, kOnes4, std::nullopt,
                       bad(17, "0x200000")},
        RelocationCase{"Type18Unknown", 18, 0, 0, kZero4, std::nullopt,
                       "link error: unknown Vorrel relocation 18"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both check against the image's own size. In 6 bytes, two fit at offset 4 exactly, and read_u32
// at 2 reads {0, 0, 1, 2} as 0x02010000.
TEST(RelocationWriteTest, BoundIsTheEndOfTheImage) {
  Bytes image(6, 0);
  const Bytes two{1, 2};
  write(image, 4, two);
  EXPECT_EQ(image, (Bytes{0, 0, 0, 0, 1, 2}));
  EXPECT_EQ(read_u32(image, 2), 0x02010000u);
  EXPECT_THROW(write(image, 5, two), ElfError);
  // Offsets near the top of the 64-bit range would wrap if added to the length, and they must
  // still throw.
  EXPECT_THROW(write(image, ~std::uint64_t{0}, two), ElfError);
  EXPECT_THROW(read_u32(image, 3), ElfError);
  EXPECT_THROW(read_u32(image, ~std::uint64_t{0} - 1), ElfError);
}

}  // namespace
}  // namespace zuv::elf

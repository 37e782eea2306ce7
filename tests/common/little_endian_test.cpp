/*
 * Checks load_le, store_le and append_le, which read and write unsigned 16-, 32- and 64-bit words
 * with the lowest byte at the lowest address. When reading from a span, load_le returns an empty
 * optional if the word would run past the end, including offsets so large that offset plus width
 * would wrap.
 */
#include "zuv/common/little_endian.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace zuv {
namespace {

// There are nine bytes, so a 64-bit word fits at offsets 0 and 1, a 32-bit word up to offset 5 and
// a 16-bit word up to offset 7.
const std::vector<std::uint8_t> kBytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

TEST(LittleEndian, LoadsTheLowByteFirstAtEveryWidth) {
  // Offset 1 starts at 0x02, which becomes the low byte: 0x02 | 0x03 << 8 = 0x0302.
  EXPECT_EQ(load_le<std::uint16_t>(kBytes, 1), 0x0302u);
  EXPECT_EQ(load_le<std::uint32_t>(kBytes, 1), 0x05040302u);
  EXPECT_EQ(load_le<std::uint64_t>(kBytes, 1), 0x0908070605040302u);
  const std::array<std::byte, 4> memory{std::byte{0xFF}, std::byte{0x00}, std::byte{0x80},
                                        std::byte{0x7F}};
  // The pointer overload on std::byte: high-bit bytes such as 0xFF and 0x80 must not sign-extend
  // into their neighbours.
  EXPECT_EQ(load_le<std::uint32_t>(memory.data()), 0x7F8000FFu);
}

TEST(LittleEndian, RefusesAWordThatRunsPastTheEnd) {
  struct Case {
    std::uint64_t offset;
    bool u16, u32, u64;
  };
  const Case cases[] = {
      {0, true, true, true},
      {1, true, true, true},     // the 64-bit word ends on the last byte
      {2, true, true, false},    // one byte short
      {5, true, true, false},    // the 32-bit word ends on the last byte
      {6, true, false, false},   // one byte short
      {7, true, false, false},   // the 16-bit word ends on the last byte
      {8, false, false, false},  // one byte left
      {9, false, false, false},  // at the end
      {10, false, false, false},
      {std::numeric_limits<std::uint64_t>::max() - 1, false, false, false},  // would wrap
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load_le<std::uint16_t>(kBytes, c.offset).has_value(), c.u16) << c.offset;
    EXPECT_EQ(load_le<std::uint32_t>(kBytes, c.offset).has_value(), c.u32) << c.offset;
    EXPECT_EQ(load_le<std::uint64_t>(kBytes, c.offset).has_value(), c.u64) << c.offset;
  }
  // An empty span refuses even a 16-bit word at offset 0.
  EXPECT_FALSE(load_le<std::uint16_t>(std::span<const std::uint8_t>{}, 0));
}

TEST(LittleEndian, StoresAndAppendsTheLowByteFirst) {
  std::array<std::byte, 6> memory{};
  // Writes bytes 1 to 4 only. The zeros at both ends show that nothing outside the word was
  // touched.
  store_le(memory.data() + 1, std::uint32_t{0xA1B2C3D4});
  EXPECT_EQ(memory, (std::array<std::byte, 6>{std::byte{0}, std::byte{0xD4}, std::byte{0xC3},
                                              std::byte{0xB2}, std::byte{0xA1}, std::byte{0}}));

  std::vector<std::uint8_t> out{0xEE};
  append_le(out, std::uint16_t{0x0102});
  append_le(out, std::uint32_t{0x03040506});
  append_le(out, std::uint64_t{0x0708090A0B0C0D0E});
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xEE, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D,
                                            0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07}));
  // The 64-bit word appended last starts at index 1 + 2 + 4 = 7, after the marker byte and the
  // 16-bit and 32-bit words.
  EXPECT_EQ(load_le<std::uint64_t>(out.data() + 7), 0x0708090A0B0C0D0Eu);
}

}  // namespace
}  // namespace zuv

/*
 * Checks the instruction-word encoders; instruction_advance, which gives the cycles a word takes;
 * and validate_count, which bounds exchange counts to 1..4148.
 */
#include "zuv/exchange/words.hpp"

#include <gtest/gtest.h>

#include "exchange/exchange_error_matchers.hpp"

namespace zuv::exchange {
namespace {

using testing::exchange_error_message;
using testing::schedule_message;

TEST(ExchangeWords, EncodersMaskEveryField) {
  EXPECT_EQ(delay(139), 0x40A0008Bu);
  // The delay, PIC, XPIC and send_off encoders mask oversized arguments into their fields, as the
  // all-ones cases show, while encode_send refuses them.
  EXPECT_EQ(delay(0xFFFFFFFF), 0x40A7FFFFu);
  EXPECT_EQ(delay_pic(50, 0, 0), 0x61900000u);
  EXPECT_EQ(delay_pic(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 0x63FFFFFFu);
  EXPECT_EQ(delay_xpic(112, 0, 0), 0x641C0000u);
  EXPECT_EQ(delay_xpic(0, 0, 1600), 0x64000640u);
  EXPECT_EQ(delay_xpic(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 0x67FFFFFFu);
  // count_minus_one 4083 = 63 | 63 << 6 ... low six bits at 21, high six at 14.
  EXPECT_EQ(send_off(35, 1, 0), 0x70000000u | 35u << 21 | 1u);
  EXPECT_EQ(send_off(4083, 2, 0), 0x70000000u | 51u << 21 | 63u << 14 | 2u);
  EXPECT_EQ(send_off(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 0x77EFFFFFu);
  EXPECT_EQ(encode_send(0, 1, 0), 0x78000001u);
  EXPECT_EQ(encode_send(63, 7, 0x3FFFF), 0x7FFFFFFFu);
}

TEST(ExchangeWords, EncodeSendRefusesOperandsOutsideTheirFields) {
  const std::string expected = schedule_message("send instruction operand");
  // Refused: a count minus one above 63, a direction above 7, or an address operand above 0x3FFFF.
  EXPECT_EQ(exchange_error_message([] { encode_send(64, 1, 0); }), expected);
  EXPECT_EQ(exchange_error_message([] { encode_send(0, 8, 0); }), expected);
  EXPECT_EQ(exchange_error_message([] { encode_send(0, 1, 0x40000); }), expected);
}

TEST(ExchangeWords, InstructionAdvance) {
  struct Case {
    std::uint32_t word;
    std::uint32_t advance;
  };
  // Entry, return, zero and all-ones words take no cycles, and each timed word here takes its
  // immediate or count minus one, plus one.
  const Case cases[] = {
      {kRowEntryWord, 0},
      {kRowReturnWord, 0},
      {0, 0},
      {0xFFFFFFFF, 0},
      {delay(0), 1},
      {delay(0x7FFFF), 0x80000},
      {delay_pic(127, 1, 0x3FFFF), 128},
      {delay_xpic(4095, 1, 0x1FFF), 4096},
      {encode_send(63, 3, 0x3FFFF), 64},
      {encode_send(0, 1, 0), 1},
      {send_off(4095, 7, 0x7FF), 4096},
      {send_off(64, 1, 0), 65},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(instruction_advance(c.word), c.advance) << std::hex << c.word;
  }
}

TEST(ExchangeWords, ValidateCount) {
  EXPECT_NO_THROW(validate_count(1));
  EXPECT_NO_THROW(validate_count(kMaxExchangeCount));
  EXPECT_EQ(exchange_error_message([] { validate_count(0); }),
            "exchange count 0 is outside 1..=4148");
  EXPECT_EQ(exchange_error_message([] { validate_count(4149); }),
            "exchange count 4149 is outside 1..=4148");
}

}  // namespace
}  // namespace zuv::exchange

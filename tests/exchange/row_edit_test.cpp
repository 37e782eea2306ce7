/*
 * Checks the helpers that edit scheduled rows in place. offset_plan shifts a row by inserting a
 * leading delay, and the two patch functions write a sender or receiver address into the first
 * matching word. finalize_point_receiver turns a point-to-point receiver template into a row,
 * plan_event_cycles sums word advances, and set_instruction_advance rewrites one word's timing.
 * Each failing call must leave its row or word unchanged.
 */
#include "zuv/exchange/row_edit.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "exchange/exchange_error_matchers.hpp"
#include "zuv/exchange/topology.hpp"

namespace zuv::exchange {
namespace {

using testing::address_message;
using testing::exchange_error_message;
using testing::schedule_message;

constexpr std::uint32_t kEntry = kRowEntryWord;
constexpr std::uint32_t kReturn = kRowReturnWord;

// offset_plan inserts delay(cycles - 1) right after the entry word, because a delay word advances
// its immediate plus one.
TEST(OffsetPlan, InsertsOneDelayAfterTheEntryWord) {
  const ScheduledRow row{kEntry, encode_send(0, 1, 0), kReturn};
  struct Case {
    std::uint32_t cycles;
    ScheduledRow expected;
  };
  const Case cases[] = {
      {0, row},
      {1, {kEntry, delay(0), encode_send(0, 1, 0), kReturn}},
      {5, {kEntry, delay(4), encode_send(0, 1, 0), kReturn}},
      {0x80000, {kEntry, delay(0x7FFFF), encode_send(0, 1, 0), kReturn}},
  };
  for (const Case& c : cases) {
    ScheduledRow shifted = row;
    offset_plan(shifted, c.cycles);
    EXPECT_EQ(shifted, c.expected) << c.cycles;
    EXPECT_EQ(plan_event_cycles(shifted), plan_event_cycles(row) + c.cycles);
  }
  // The return word may move into the last place.
  ScheduledRow full{kEntry, delay(1), delay(2), delay(3), delay(4), delay(5), delay(6), kReturn};
  // An eight-word row grows to nine, and the failure cases show that nine is the limit.
  offset_plan(full, 3);
  EXPECT_EQ(full, (ScheduledRow{kEntry, delay(2), delay(1), delay(2), delay(3), delay(4), delay(5),
                                delay(6), kReturn}));
}

// The failures are: more than 0x80000 cycles, which one delay word cannot hold; a row with no room
// left; a row not starting with the entry word; and one not ending with the return word.
TEST(OffsetPlan, Failures) {
  struct Case {
    ScheduledRow row;
    std::uint32_t cycles;
    const char* reason;
  };
  // clang-format off
  const Case cases[] = {
      {{kEntry, encode_send(0, 1, 0), kReturn}, 0x80001, "plan offset range"},
      {{kEntry, delay(1), delay(1), delay(1), delay(1), delay(1), delay(1), delay(1), kReturn},
       1, "plan offset range"},
      {{0, kEntry, encode_send(0, 1, 0), kReturn}, 1, "plan offset entry"},
      {{kEntry, encode_send(0, 1, 0)}, 1, "plan offset return"},
  };
  // clang-format on
  for (const Case& c : cases) {
    ScheduledRow row = c.row;
    EXPECT_EQ(exchange_error_message([&] { offset_plan(row, c.cycles); }),
              schedule_message(c.reason));
    EXPECT_EQ(row, c.row) << "a failed offset changes nothing";
  }
  // Zero cycles makes no test, even of a malformed row.
  ScheduledRow malformed{1, 2, 3};
  offset_plan(malformed, 0);
  EXPECT_EQ(malformed, (ScheduledRow{1, 2, 3}));
}

TEST(PatchSenderAddress, WritesTheFirstSendWordOnly) {
  ScheduledRow row = Topology::r480().point_to_point(0, 1, 100).sender;
  // The address is stored divided by four in the first encode_send word, so 0x4C000 becomes
  // operand 0x13000, and the send_off word keeps its zero operand.
  patch_sender_address(row, 0x4C000);
  EXPECT_EQ(row, (ScheduledRow{kEntry, delay(139), encode_send(63, 1, 0x13000), send_off(35, 1, 0),
                               kReturn}));
  // 0xFFFFC, as operand 0x3FFFF, is the largest address this field takes.
  patch_sender_address(row, 0xFFFFC);
  EXPECT_EQ(row[2], encode_send(63, 1, 0x3FFFF));
  patch_sender_address(row, 0);
  EXPECT_EQ(row[2], encode_send(63, 1, 0));
}

TEST(PatchSenderAddress, Failures) {
  ScheduledRow unaligned{kEntry, encode_send(0, 1, 0), kReturn};
  EXPECT_EQ(exchange_error_message([&] { patch_sender_address(unaligned, 0x4C002); }),
            "tile address 0x4c002 is not encodable");
  const ScheduledRow sender{kEntry, delay(139), encode_send(0, 1, 0), kReturn};
  // Refused: addresses at or above 0x100000, addresses not a multiple of four, and a row whose
  // only send word is send_off.
  const std::pair<ScheduledRow, std::uint32_t> cases[] = {
      {sender, 0x100000},
      {sender, 0x4C002},
      {sender, 0x4C001},
      {sender, 0xFFFFFFFF},
      {ScheduledRow{kEntry, delay(1), send_off(0, 1, 0), kReturn}, 0x4C000},
  };
  for (const auto& [original, address] : cases) {
    ScheduledRow row = original;
    EXPECT_EQ(exchange_error_message([&] { patch_sender_address(row, address); }),
              address_message(address));
    EXPECT_EQ(row, original);
  }
}

TEST(PatchReceiverAddress, WritesTheWindowOffsetIntoTheFirstPicWord) {
  struct Case {
    std::uint32_t address;
    std::uint32_t operand;
  };
  // Receiver addresses lie in 0x50000..0x57FFC and are stored divided by four, so 0x50100 gives
  // 0x14040; the XPIC word before and the later PIC word are untouched.
  const Case cases[] = {{0x50000, 0x14000}, {0x50100, 0x14040}, {0x58000 - 4, 0x15FFF}};
  for (const Case& c : cases) {
    ScheduledRow row{kEntry, delay_xpic(3, 0, 0), delay_pic(51, 0, 0), delay_pic(7, 1, 0x3FFFF),
                     kReturn};
    patch_receiver_address(row, c.address);
    EXPECT_EQ(row, (ScheduledRow{kEntry, delay_xpic(3, 0, 0), delay_pic(51, 0, c.operand),
                                 delay_pic(7, 1, 0x3FFFF), kReturn}));
  }
  // Operand bits 13, 15 and 17 and the flag stay; the window bits are replaced.
  ScheduledRow row{kEntry, delay_pic(9, 1, 0x2BFFF), kReturn};
  // Operand 0x2BFFF keeps 0x2A000, and OR with 0x50004 / 4 = 0x14001 gives 0x3E001.
  patch_receiver_address(row, 0x50004);
  EXPECT_EQ(row[1], delay_pic(9, 1, 0x3E001));
}

TEST(PatchReceiverAddress, Failures) {
  const ScheduledRow receiver{kEntry, delay_xpic(3, 0, 0), delay_pic(51, 0, 0), kReturn};
  // Refused: one past the window, just below it, unaligned, zero, near the top of the 32-bit
  // range, and a row with no PIC word.
  const std::pair<ScheduledRow, std::uint32_t> cases[] = {
      {receiver, 0x58000},
      {receiver, 0x4FFFC},
      {receiver, 0x50002},
      {receiver, 0},
      {receiver, 0xFFFFFFFC},
      {ScheduledRow{kEntry, delay_xpic(3, 0, 0), delay(5), kReturn}, 0x50000},
  };
  for (const auto& [original, address] : cases) {
    ScheduledRow row = original;
    EXPECT_EQ(exchange_error_message([&] { patch_receiver_address(row, address); }),
              address_message(address));
    EXPECT_EQ(row, original);
  }
}

TEST(FinalizePointReceiver, ShiftsTheTemplateAndNamesTheSender) {
  const ScheduledRow templ = Topology::r480().point_to_point(0, 1, 1).receiver;
  // The template's leading word 1 is dropped and names the slot, counted in the shorter row, whose
  // operand gets the sender's physical tile; here that slot is the delay_xpic(112) word.
  ScheduledRow row = finalize_point_receiver(templ, 0);
  EXPECT_EQ(row, (ScheduledRow{kEntry, delay_xpic(112, 0, 0), delay_xpic(0, 0, 1600),
                               delay_pic(50, 0, 0), delay(5), kReturn}));
  patch_receiver_address(row, 0x50100);
  EXPECT_EQ(row[3], delay_pic(50, 0, 0x14040));
  EXPECT_EQ(finalize_point_receiver(templ, 0x1FFF)[1], delay_xpic(112, 0, 0x1FFF));

  ScheduledRow last_index = templ;
  last_index[0] = 7;
  // Slot 7 is still accepted, while slot 8 and a sender of 0x2000, past 0x1FFF, are refused.
  EXPECT_EQ(finalize_point_receiver(last_index, 5)[7], 5u);

  const std::string reason = schedule_message("point receiver patch index");
  EXPECT_EQ(exchange_error_message([&] { finalize_point_receiver(templ, 0x2000); }), reason);
  ScheduledRow bad_index = templ;
  bad_index[0] = 8;
  EXPECT_EQ(exchange_error_message([&] { finalize_point_receiver(bad_index, 0); }), reason);
}

TEST(PlanEventCycles, SumsAndRefusesOverflow) {
  EXPECT_EQ(plan_event_cycles({}), 0u);
  const std::vector<std::uint32_t> words{kEntry, delay(9), encode_send(0, 1, 0), send_off(64, 1, 0),
                                         kReturn};
  // delay(9) adds 10 cycles, the send 1 and send_off(64) 65.
  EXPECT_EQ(plan_event_cycles(words), 10u + 1 + 65);
  // 8192 full delay words make exactly 2^32 cycles, one too many.
  std::vector<std::uint32_t> longest(8191, delay(0x7FFFF));
  longest.push_back(delay(0x7FFFE));
  // 8191 full words of 0x80000 cycles plus delay(0x7FFFE) make exactly 0xFFFFFFFF.
  EXPECT_EQ(plan_event_cycles(longest), 0xFFFFFFFFu);
  longest.back() = delay(0x7FFFF);
  EXPECT_EQ(exchange_error_message([&] { plan_event_cycles(longest); }),
            schedule_message("plan event horizon overflow"));
}

TEST(SetInstructionAdvance, RewritesOnlyTheImmediate) {
  struct Case {
    std::uint32_t word;
    std::uint32_t advance;
    std::uint32_t expected;
  };
  // The new immediate is the advance minus one, and flag and operand bits stay: advance 128 on a
  // PIC word gives immediate 127.
  const Case cases[] = {
      {delay(77), 1, delay(0)},
      {delay_pic(77, 1, 0x3FFFF), 1, delay_pic(0, 1, 0x3FFFF)},
      {delay_xpic(77, 1, 0x1FFF), 1, delay_xpic(0, 1, 0x1FFF)},
      {delay(0), 0x80000, delay(0x7FFFF)},
      {delay_pic(0, 0, 0x14040), 128, delay_pic(127, 0, 0x14040)},
      {delay_xpic(0, 0, 1600), 4096, delay_xpic(4095, 0, 1600)},
  };
  for (const Case& c : cases) {
    std::uint32_t word = c.word;
    set_instruction_advance(word, c.advance);
    EXPECT_EQ(word, c.expected) << std::hex << c.word;
    EXPECT_EQ(instruction_advance(word), c.advance);
  }
}

TEST(SetInstructionAdvance, Failures) {
  struct Case {
    std::uint32_t word;
    std::uint32_t advance;
    const char* reason;
  };
  // Zero is refused before the word kind is checked, so a send word with advance 0 reports a zero
  // advance. The caps are 0x80000 for delay, 128 for PIC and 4096 for XPIC, and send, send_off or
  // return words cannot take a new advance.
  const Case cases[] = {
      {delay(5), 0, "zero event advance"},
      {encode_send(0, 1, 0), 0, "zero event advance"},
      {delay(5), 0x80001, "delay advance overflow"},
      {delay_pic(5, 0, 0), 129, "PIC delay advance overflow"},
      {delay_xpic(5, 0, 0), 4097, "XPIC delay advance overflow"},
      {encode_send(0, 1, 0), 1, "first scheduled event is not a delay"},
      {send_off(5, 1, 0), 3, "first scheduled event is not a delay"},
      {kReturn, 3, "first scheduled event is not a delay"},
  };
  for (const Case& c : cases) {
    std::uint32_t word = c.word;
    EXPECT_EQ(exchange_error_message([&] { set_instruction_advance(word, c.advance); }),
              schedule_message(c.reason));
    EXPECT_EQ(word, c.word);
  }
}

}  // namespace
}  // namespace zuv::exchange

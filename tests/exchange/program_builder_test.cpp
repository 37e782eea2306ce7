/*
 * Checks PlanProgramBuilder, which merges scheduled rows into one program on a single absolute
 * timeline. It starts from the entry word and splices each appended row after the events so far by
 * shortening the row's leading delay. event_cycles tracks where the last event ends, and finish
 * pads with delay words up to a horizon and adds the return word. A failed append leaves the words
 * and event_cycles as they were.
 */
#include "zuv/exchange/program_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "exchange/exchange_error_matchers.hpp"
#include "zuv/exchange/row_edit.hpp"
#include "zuv/exchange/topology.hpp"

namespace zuv::exchange {
namespace {

using testing::exchange_error_message;
using testing::schedule_message;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kEntry = kRowEntryWord;
constexpr std::uint32_t kReturn = kRowReturnWord;

const ScheduledRow kFirst{kEntry, delay(9), encode_send(0, 1, 0), kReturn};    // cycles 0..11
const ScheduledRow kSecond{kEntry, delay(19), encode_send(0, 1, 0), kReturn};  // cycles 0..21

TEST(PlanProgramBuilder, KeepsEveryEventAtItsAbsoluteCycle) {
  PlanProgramBuilder builder;
  EXPECT_EQ(builder.words(), Words{kEntry});
  builder.append_scheduled_row(kFirst);
  EXPECT_EQ(builder.event_cycles(), 11u);
  // kSecond's 20-cycle leading delay is cut by the 11 cycles already used, leaving delay(8), so
  // its send still starts at absolute cycle 20; finish(30) then adds delay(8), nine cycles from
  // 21.
  builder.append_scheduled_row(kSecond);
  const Words merged{kEntry, delay(9), encode_send(0, 1, 0), delay(8), encode_send(0, 1, 0)};
  EXPECT_EQ(builder.words(), merged);
  EXPECT_EQ(builder.event_cycles(), 21u);
  Words finished = merged;
  finished.insert(finished.end(), {delay(8), kReturn});
  EXPECT_EQ(std::move(builder).finish(30), finished);
}

TEST(PlanProgramBuilder, Finish) {
  // finish(0) adds only the return word. Each delay word holds at most 0x80000 cycles, so 0x180005
  // is three full words and delay(4). 0xFFFFFFFF takes 8191 full words plus delay(0x7FFFE).
  EXPECT_EQ(PlanProgramBuilder().finish(0), (Words{kEntry, kReturn}));
  EXPECT_EQ(PlanProgramBuilder().finish(1), (Words{kEntry, delay(0), kReturn}));
  EXPECT_EQ(PlanProgramBuilder().finish(0x80000), (Words{kEntry, delay(0x7FFFF), kReturn}));
  // A gap longer than one delay word holds takes several, never a truncated one.
  EXPECT_EQ(PlanProgramBuilder().finish(0x80001),
            (Words{kEntry, delay(0x7FFFF), delay(0), kReturn}));
  EXPECT_EQ(PlanProgramBuilder().finish(0x180005),
            (Words{kEntry, delay(0x7FFFF), delay(0x7FFFF), delay(0x7FFFF), delay(4), kReturn}));
  const Words longest = PlanProgramBuilder().finish(0xFFFFFFFF);
  EXPECT_EQ(plan_event_cycles(longest), 0xFFFFFFFFu);
  EXPECT_EQ(longest.size(), 8192u + 2);

  PlanProgramBuilder at_end;
  at_end.append_scheduled_row(kFirst);
  // Finishing at exactly event_cycles adds no delay, and one cycle earlier is refused; each call
  // works on its own copy of the builder.
  EXPECT_EQ(PlanProgramBuilder(at_end).finish(11),
            (Words{kEntry, delay(9), encode_send(0, 1, 0), kReturn}));
  EXPECT_EQ(exchange_error_message([&] { PlanProgramBuilder(at_end).finish(10); }),
            schedule_message("plan horizon precedes tile events"));
}

TEST(PlanProgramBuilder, AppendFailures) {
  struct Case {
    ScheduledRow row;
    const char* reason;
  };
  // A row must open with the entry word, close with the return word, contain a word that advances
  // time, and begin with a delay that ends after the program's current end. delay(10) ends at
  // cycle 11, where kFirst already ends, so it counts as an overlap.
  const Case cases[] = {
      {{0, kEntry, delay(40), kReturn}, "exchange row entry"},
      {{kEntry, delay(40)}, "exchange row return"},
      {{kEntry, kReturn}, "exchange row has no timed event"},
      {{kEntry, 0x12345678, kReturn}, "exchange row has no timed event"},
      {{kEntry, delay(10), kReturn},
       "overlapping tile exchange roles"},  // ends where the program ends
      {{kEntry, encode_send(40, 1, 0), kReturn}, "first scheduled event is not a delay"},
  };
  for (const Case& c : cases) {
    PlanProgramBuilder builder;
    builder.append_scheduled_row(kFirst);
    const Words before = builder.words();
    EXPECT_EQ(exchange_error_message([&] { builder.append_scheduled_row(c.row); }),
              schedule_message(c.reason));
    EXPECT_EQ(builder.words(), before);
    EXPECT_EQ(builder.event_cycles(), 11u);
  }

  PlanProgramBuilder later;
  // This row ends at 20, and kSecond's delay also ends at 20, leaving nothing to shorten, so the
  // append is an overlap.
  later.append_scheduled_row({kEntry, delay(19), kReturn});
  EXPECT_EQ(later.event_cycles(), 20u);
  EXPECT_EQ(exchange_error_message([&] { later.append_scheduled_row(kSecond); }),
            schedule_message("overlapping tile exchange roles"));
}

// Rows of real plans, each moved past the end of the program so far by a
// random gap: the finished program lasts exactly the horizon, whatever the
// gap to it, and holds one entry and one return word.
TEST(PlanProgramBuilder, ProgramOfNonOverlappingRowsAdvancesExactlyItsHorizon) {
  const Topology topology = Topology::r480();
  std::mt19937 random(20261212);
  std::uniform_int_distribution<int> tile(0, 1471);
  std::uniform_int_distribution<std::uint32_t> count(1, kMaxExchangeCount);
  std::uniform_int_distribution<std::uint32_t> gap(1, 5000);
  const std::uint32_t final_gaps[] = {0, 1, 4096, 0x80000, 0x80001, 0x2345678};

  for (int program = 0; program < 200; ++program) {
    PlanProgramBuilder builder;
    const int rows = 1 + program % 8;
    for (int r = 0; r < rows; ++r) {
      const auto sender = static_cast<std::uint16_t>(tile(random));
      auto receiver = static_cast<std::uint16_t>(tile(random));
      // An equal tile is replaced by the next one, wrapping at 1472, so the endpoints differ.
      if (receiver == sender) receiver = static_cast<std::uint16_t>((sender + 1) % 1472);
      const std::uint32_t n = count(random);
      ScheduledRow row;
      switch (r % 3) {
        case 0:
          row = topology.multicast(sender, {receiver}, n, 0).receivers[0];
          break;
        case 1:
          row = topology.multicast(sender, {receiver}, n, 0).sender;
          break;
        default:
          row = finalize_point_receiver(topology.point_to_point(sender, receiver, n).receiver,
                                        topology.physical(sender));
      }
      const std::uint32_t row_cycles = plan_event_cycles(row);
      // Only the first row, a multicast receiver row that already opens with a delay, stays at
      // offset 0. Every later row is pushed at least one cycle past the program end, and
      // offset_plan turns that shift into a leading delay.
      const std::uint32_t offset =
          builder.event_cycles() == 0 && r % 2 == 0 ? 0 : builder.event_cycles() + gap(random);
      offset_plan(row, offset);
      builder.append_scheduled_row(row);
      ASSERT_EQ(builder.event_cycles(), offset + row_cycles);
      ASSERT_EQ(plan_event_cycles(builder.words()), builder.event_cycles());
    }
    // The final gaps cover zero, one cycle, exactly one full delay word, one cycle more than that,
    // and a gap of many words.
    const std::uint32_t horizon = builder.event_cycles() + final_gaps[program % 6];
    const Words words = std::move(builder).finish(horizon);
    ASSERT_EQ(plan_event_cycles(words), horizon);
    ASSERT_EQ(std::count(words.begin(), words.end(), kEntry), 1);
    ASSERT_EQ(words.front(), kEntry);
    ASSERT_EQ(std::count(words.begin(), words.end(), kReturn), 1);
    ASSERT_EQ(words.back(), kReturn);
  }
}

}  // namespace
}  // namespace zuv::exchange

/*
 * Checks Topology::multicast on the r480 topology. A sender, a receiver list, a count and a
 * schedule offset become one sender row plus one row per receiver, in receiver order. The tests
 * compare rows word for word, compare each validation message, and match the debug log line. They
 * also sweep every count from 1 to kMaxExchangeCount to confirm that row lengths follow from
 * time_to_mux, the receiver's physical tile and the count.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "exchange/exchange_error_matchers.hpp"
#include "support/log_capture.hpp"
#include "zuv/exchange/row_edit.hpp"
#include "zuv/exchange/timing.hpp"
#include "zuv/exchange/topology.hpp"

namespace zuv::exchange {
namespace {

using testing::exchange_error_message;
using testing::schedule_message;

constexpr std::uint32_t kEntry = kRowEntryWord;
constexpr std::uint32_t kReturn = kRowReturnWord;

// Builds the PIC delay word that multicast receiver rows carry. Its operand 0x14000 is the value
// patch_receiver_address writes for address 0x50000 in the row-edit tests, and delay_pic(n)
// advances n + 1 cycles.
std::uint32_t receive_pic(std::uint32_t immediate) { return delay_pic(immediate, 0, 0x14000); }

// One expected multicast: the logical endpoints, count and offset, and the full expected plan,
// whose receiver rows follow the receiver order.
struct MulticastCase {
  std::uint16_t sender;
  std::vector<std::uint16_t> receivers;
  std::uint32_t count;
  std::uint32_t schedule_offset;
  MulticastPlan plan;
};

// Each word advances its immediate plus one cycle; entry and return advance nothing. In the first
// case the start is 28, so delay(27) waits 28 cycles before the send. The receiver gets
// delay_xpic(0) 1 + receive_pic(51) 52 + delay(5) 6 = 59 cycles, which equals mux -28 + start 28 +
// 58 + ph 0 + count 1. With count 100 the send splits into encode_send(63), 64 words, and
// send_off(35), 36 more. The leading XPIC immediate is mux plus start (-28 + 31 = 3), and its
// operand carries the source physical tile.
TEST(Multicast, Rows) {
  // clang-format off
  const MulticastCase cases[] = {
      // Physical 0 -> 2, mux -28: start 28; one receiver, so the route direction.
      {0, {1}, 1, 0,
       {{kEntry, delay(27), encode_send(0, 1, 0), kReturn},
        {{kEntry, delay_xpic(0, 0, 0), receive_pic(51), delay(5), kReturn}}}},
      {0, {1}, 10, 0,
       {{kEntry, delay(27), encode_send(9, 1, 0), kReturn},
        {{kEntry, delay_xpic(0, 0, 0), delay_xpic(9, 0, 1600), receive_pic(41), delay(14),
          kReturn}}}},
      // A single receiver's send-off word still takes direction 3.
      {0, {1}, 100, 0,
       {{kEntry, delay(27), encode_send(63, 1, 0), send_off(35, 3, 0), kReturn},
        {{kEntry, delay_xpic(0, 0, 0), receive_pic(51), delay_xpic(47, 0, 1600), delay(56),
          kReturn}}}},
      // Receivers physical 2, 64, 66 with mux -28, -31, -30: start 31.
      {0, {1, 2, 3}, 100, 0,
       {{kEntry, delay(30), encode_send(63, 3, 0), send_off(35, 3, 0), kReturn},
        {{kEntry, delay_xpic(3, 0, 0), receive_pic(51), delay_xpic(47, 0, 1600), delay(56),
          kReturn},
         {kEntry, delay_xpic(0, 0, 0), receive_pic(53), delay_xpic(47, 0, 1600), delay(56),
          kReturn},
         {kEntry, delay_xpic(1, 0, 0), receive_pic(53), delay_xpic(47, 0, 1600), delay(56),
          kReturn}}}},
      // Source physical 130, receivers 258 and 1117 (mux -32, -48): start 48 + 10.
      {5, {9, 700}, 52, 10,
       {{kEntry, delay(57), encode_send(51, 3, 0), kReturn},
        {{kEntry, delay_xpic(26, 0, 130), receive_pic(58), delay_xpic(0, 0, 1600), delay(56),
          kReturn},
         {kEntry, delay_xpic(10, 0, 130), receive_pic(84), delay_xpic(0, 0, 1600), delay(56),
          kReturn}}}},
      // Physical 1440 -> 0, mux 112: the send starts at cycle 0, a trailing delay follows.
      {780, {0}, 1, 0,
       {{kEntry, encode_send(0, 2, 0), delay(4), kReturn},
        {{kEntry, delay_xpic(112, 0, 1440), receive_pic(51), delay(5), kReturn}}}},
  };
  // clang-format on
  const Topology topology = Topology::r480();
  for (const MulticastCase& c : cases) {
    const MulticastPlan plan =
        topology.multicast(c.sender, c.receivers, c.count, c.schedule_offset);
    EXPECT_EQ(plan.sender, c.plan.sender) << c.sender << " x" << c.count;
    EXPECT_EQ(plan.receivers, c.plan.receivers) << c.sender << " x" << c.count;
  }
}

// The checks run in this order. The count comes before the sender tile (1472 with count 0 reports
// the count), and the sender tile comes before the receiver set (1472 with no receivers reports
// the tile). The receiver set fails when empty, repeated, containing the sender, or naming a tile
// outside 0..1471, and the schedule is checked last.
TEST(Multicast, Failures) {
  const Topology topology = Topology::r480();
  const auto message = [&](std::uint16_t sender, std::vector<std::uint16_t> receivers,
                           std::uint32_t count, std::uint32_t offset) {
    return exchange_error_message([&] { topology.multicast(sender, receivers, count, offset); });
  };
  const std::string receiver_set = "invalid multicast receiver set";
  EXPECT_EQ(message(1472, {1472}, 0, 0), "exchange count 0 is outside 1..=4148");
  EXPECT_EQ(message(0, {1}, 4149, 0), "exchange count 4149 is outside 1..=4148");
  EXPECT_EQ(message(1472, {}, 1, 0), "logical tile 1472 is out of range");
  EXPECT_EQ(message(0, {}, 1, 0), receiver_set);
  EXPECT_EQ(message(0, {1, 1}, 1, 0), receiver_set);
  EXPECT_EQ(message(0, {1, 0}, 1, 0), receiver_set);
  EXPECT_EQ(message(0, {1472}, 1, 0), receiver_set);
  EXPECT_EQ(message(0, {65535}, 1, 0), receiver_set);
  EXPECT_EQ(message(0, {1}, 1, 4095), schedule_message("multicast start cycle"));
  EXPECT_EQ(message(0, {1}, 1, 0xFFFFFFFF), schedule_message("multicast start cycle"));
  // Offset 4067 plus the 28-cycle lead for physical 0 -> 2 puts the start at 4095, which passes,
  // while offsets 4095 and 0xFFFFFFFF are refused as start cycles.
  EXPECT_NO_THROW(topology.multicast(0, {1}, 1, 4095 - 28));
  // Start 4000 is encodable, but data reaching the receiver 112 cycles later is not.
  EXPECT_EQ(message(780, {0}, 1, 4000), schedule_message("multicast receive cycle"));
  // For 780 -> 0 the start equals the offset and the data lands 112 cycles later, so offset 3983
  // reaches the receiver at cycle 4095 and passes.
  EXPECT_NO_THROW(topology.multicast(780, {0}, 1, 4095 - 112));
}

TEST(Multicast, LogsTheAssembledExchange) {
  zuv::testing::LogCapture log("debug");
  Topology::r480().multicast(0, {1, 2, 3}, 100, 7);
  EXPECT_THAT(log.text(),
              ::testing::HasSubstr("DEBUG assembled multicast exchange sender_logical=0 "
                                   "receiver_logical=\"[1, 2, 3]\" count=100 schedule_offset=7\n"));
}

// Every count on a few receiver sets: the sender starts at the start cycle,
// and each receiver row lasts receive_cycle + 58 + ph + count cycles.
TEST(Multicast, RowAdvancesForEveryCount) {
  struct Set {
    std::uint16_t sender;
    std::vector<std::uint16_t> receivers;
    std::uint32_t schedule_offset;
  };
  const Set sets[] = {{0, {1}, 0},
                      {0, {1, 2, 3}, 0},
                      {5, {9, 700}, 10},
                      {780, {0, 1471, 300}, 0},
                      {1471, {0, 46, 47, 48, 1000, 1200}, 100}};
  const Topology topology = Topology::r480();
  for (const Set& set : sets) {
    const std::uint32_t source = topology.physical(set.sender);
    std::vector<std::int64_t> mux;
    for (const std::uint16_t r : set.receivers) {
      mux.push_back(time_to_mux(source, topology.physical(r)));
    }
    // The sender waits for the most negative mux among the receivers, never less than zero, plus
    // the offset. For example, mux -32 and -48 with offset 10 give 48 + 10 = 58, and with no
    // negative mux the start is just the offset.
    const std::int64_t start =
        std::max<std::int64_t>(-*std::min_element(mux.begin(), mux.end()), 0) + set.schedule_offset;
    for (std::uint32_t count = 1; count <= kMaxExchangeCount; ++count) {
      const MulticastPlan plan =
          topology.multicast(set.sender, set.receivers, count, set.schedule_offset);
      // Sender rows never run shorter than 6 cycles: with start 0 and count 1 the send is padded
      // by delay(4), as in the last Rows case.
      ASSERT_EQ(plan_event_cycles(plan.sender), std::max<std::int64_t>(6, start + count))
          << set.sender << " x" << count;
      ASSERT_EQ(plan.receivers.size(), set.receivers.size());
      for (std::size_t i = 0; i < set.receivers.size(); ++i) {
        // ph is two cycles per block of 64 physical tiles; physical 258 gives 8 and 1117 gives 34.
        const std::uint32_t ph = (topology.physical(set.receivers[i]) / 64) * 2;
        ASSERT_EQ(plan_event_cycles(plan.receivers[i]), mux[i] + start + 58 + ph + count)
            << set.sender << " -> " << set.receivers[i] << " x" << count;
      }
    }
  }
}

}  // namespace
}  // namespace zuv::exchange

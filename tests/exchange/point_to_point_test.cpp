/*
 * Checks Topology::point_to_point on r480. The sender row waits for the route and then sends the
 * count. The receiver template's leading word names the slot that finalize_point_receiver fills
 * with the sender's physical tile. The tests pin rows word for word, the order in which bad
 * arguments are reported, and the debug log line. They also check, for every count, the row
 * lengths predicted from time_to_mux and the receiver's physical tile.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "exchange/exchange_error_matchers.hpp"
#include "support/log_capture.hpp"
#include "zuv/exchange/row_edit.hpp"
#include "zuv/exchange/timing.hpp"
#include "zuv/exchange/topology.hpp"

namespace zuv::exchange {
namespace {

using testing::exchange_error_message;

constexpr std::uint32_t kEntry = kRowEntryWord;
constexpr std::uint32_t kReturn = kRowReturnWord;

struct PlanCase {
  std::uint16_t sender, receiver;
  std::uint32_t count;
  ScheduledRow sender_row;
  ScheduledRow receiver_row;
};

// The sender waits 112 - mux cycles: for 0 -> 2 that is 140, written as delay(139). Every receiver
// row opens with delay_xpic(112), the largest time_to_mux, so its length 170 + ph + count does not
// depend on the route; count 1 gives 113 + 1 + 51 + 6 = 171. In these cases, up to count 51 the
// XPIC word with operand 1600 precedes the PIC word, and from 52 on the PIC word comes first with
// the trailing delay fixed at 56. Count 4148 is encode_send(63), 64 cycles, plus send_off(4083),
// 4084 cycles.
TEST(PointToPoint, Rows) {
  // clang-format off
  const PlanCase cases[] = {
      // physical 0 -> 2: mux -28, sender delay 139, direction 1, ph 0.
      {0, 1, 1,
       {kEntry, delay(139), encode_send(0, 1, 0), kReturn},
       {1, kEntry, delay_xpic(112, 0, 0), delay_xpic(0, 0, 1600), delay_pic(50, 0, 0), delay(5),
        kReturn}},
      {0, 1, 51,
       {kEntry, delay(139), encode_send(50, 1, 0), kReturn},
       {1, kEntry, delay_xpic(112, 0, 0), delay_xpic(50, 0, 1600), delay_pic(0, 0, 0), delay(55),
        kReturn}},
      {0, 1, 52,
       {kEntry, delay(139), encode_send(51, 1, 0), kReturn},
       {1, kEntry, delay_xpic(112, 0, 0), delay_pic(50, 0, 0), delay_xpic(0, 0, 1600), delay(56),
        kReturn}},
      {0, 1, 64,
       {kEntry, delay(139), encode_send(63, 1, 0), kReturn},
       {1, kEntry, delay_xpic(112, 0, 0), delay_pic(51, 0, 0), delay_xpic(11, 0, 1600), delay(56),
        kReturn}},
      {0, 1, 65,
       {kEntry, delay(139), encode_send(63, 1, 0), send_off(0, 1, 0), kReturn},
       {1, kEntry, delay_xpic(112, 0, 0), delay_pic(51, 0, 0), delay_xpic(12, 0, 1600), delay(56),
        kReturn}},
      {0, 1, 100,
       {kEntry, delay(139), encode_send(63, 1, 0), send_off(35, 1, 0), kReturn},
       {1, kEntry, delay_xpic(112, 0, 0), delay_pic(51, 0, 0), delay_xpic(47, 0, 1600), delay(56),
        kReturn}},
      // physical 260 -> 66: direction 2, ph 2, sender delay 126.
      {100, 3, 4148,
       {kEntry, delay(126), encode_send(63, 2, 0), send_off(4083, 2, 0), kReturn},
       {1, kEntry, delay_xpic(112, 0, 0), delay_pic(53, 0, 0), delay_xpic(4095, 0, 1600), delay(56),
        kReturn}},
      // physical 1440 -> 0: mux 112, the send starts at once and a trailing delay follows.
      {780, 0, 1,
       {kEntry, encode_send(0, 2, 0), delay(4), kReturn},
       {1, kEntry, delay_xpic(112, 0, 0), delay_xpic(0, 0, 1600), delay_pic(50, 0, 0), delay(5),
        kReturn}},
      {780, 0, 3,
       {kEntry, encode_send(2, 2, 0), delay(2), kReturn},
       {1, kEntry, delay_xpic(112, 0, 0), delay_xpic(2, 0, 1600), delay_pic(48, 0, 0), delay(7),
        kReturn}},
      {780, 0, 5,
       {kEntry, encode_send(4, 2, 0), delay(0), kReturn},
       {1, kEntry, delay_xpic(112, 0, 0), delay_xpic(4, 0, 1600), delay_pic(46, 0, 0), delay(9),
        kReturn}},
      {780, 0, 6,
       {kEntry, encode_send(5, 2, 0), kReturn},
       {1, kEntry, delay_xpic(112, 0, 0), delay_xpic(5, 0, 1600), delay_pic(45, 0, 0), delay(10),
        kReturn}},
  };
  // clang-format on
  const Topology topology = Topology::r480();
  // With mux 112 the sender has no wait, so short sends are padded to 6 cycles: count 3 is 3 +
  // delay(2) 3, count 5 is 5 + delay(0) 1, and count 6 needs no delay word.
  for (const PlanCase& c : cases) {
    const Plan plan = topology.point_to_point(c.sender, c.receiver, c.count);
    EXPECT_EQ(plan.sender, c.sender_row) << c.sender << " -> " << c.receiver << " x" << c.count;
    EXPECT_EQ(plan.receiver, c.receiver_row) << c.sender << " -> " << c.receiver << " x" << c.count;
  }
}

TEST(PointToPoint, FailuresInTheirOrder) {
  const Topology topology = Topology::r480();
  const auto message = [&](std::uint16_t s, std::uint16_t r, std::uint32_t n) {
    return exchange_error_message([&] { topology.point_to_point(s, r, n); });
  };
  EXPECT_EQ(message(0, 1, 0), "exchange count 0 is outside 1..=4148");
  EXPECT_EQ(message(0, 1, 4149), "exchange count 4149 is outside 1..=4148");
  // The count is tested before the endpoints, which are tested before the tiles.
  EXPECT_EQ(message(5, 5, 0), "exchange count 0 is outside 1..=4148");
  EXPECT_EQ(message(2000, 2000, 1), "exchange endpoints must be distinct");
  // Tile 1472 is reported whether it is the sender or the receiver, and 1471 -> 0 at the largest
  // count is accepted.
  EXPECT_EQ(message(1472, 1473, 1), "logical tile 1472 is out of range");
  EXPECT_EQ(message(0, 1472, 1), "logical tile 1472 is out of range");
  EXPECT_NO_THROW(topology.point_to_point(1471, 0, 4148));
}

TEST(PointToPoint, LogsTheAssembledExchange) {
  zuv::testing::LogCapture log("debug");
  Topology::r480().point_to_point(0, 1, 7);
  EXPECT_THAT(log.text(),
              ::testing::HasSubstr("DEBUG assembled point-to-point exchange sender_logical=0 "
                                   "receiver_logical=1 count=7\n"));
}

// Every count on a spread of tile pairs, including the extremes of the
// timing model (mux -78 and 112).
TEST(PointToPoint, RowAdvancesForEveryCount) {
  const Topology topology = Topology::r480();
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs = {
      {0, 1}, {780, 0}, {100, 3}, {1471, 0}};
  // The fixed seed keeps the eight random pairs, drawn after the four fixed ones and skipping
  // equal tiles, the same on every run.
  std::mt19937 random(1472);
  std::uniform_int_distribution<int> tile(0, 1471);
  while (pairs.size() < 12) {
    const auto s = static_cast<std::uint16_t>(tile(random));
    const auto r = static_cast<std::uint16_t>(tile(random));
    if (s != r) pairs.emplace_back(s, r);
  }
  for (const auto& [s, r] : pairs) {
    const std::uint32_t sp = topology.physical(s);
    const std::uint32_t rp = topology.physical(r);
    // 112 - mux is the sender's wait, and mux lies in -78..112, so the value stays within 0..190
    // before the cast to unsigned.
    const std::uint32_t start = static_cast<std::uint32_t>(112 - time_to_mux(sp, rp));
    const std::uint32_t ph = (rp / 64) * 2;
    for (std::uint32_t count = 1; count <= kMaxExchangeCount; ++count) {
      const Plan plan = topology.point_to_point(s, r, count);
      ASSERT_EQ(plan_event_cycles(plan.sender), std::max(6u, start + count))
          << s << " -> " << r << " x" << count;
      // The template is finalized with the sender's physical tile before its length is measured,
      // and word 1 must then be delay_xpic(112) carrying that tile.
      const ScheduledRow receiver =
          finalize_point_receiver(plan.receiver, static_cast<std::uint16_t>(sp));
      ASSERT_EQ(plan_event_cycles(receiver), 170 + ph + count) << s << " -> " << r << " x" << count;
      ASSERT_EQ(receiver[1], delay_xpic(112, 0, sp));
    }
  }
}

}  // namespace
}  // namespace zuv::exchange

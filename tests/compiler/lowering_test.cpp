/*
 * Lowers hand-built one-phase schedules and compiled encoder schedules into exchange programs and
 * compares the results word for word. Helpers build 16-tile schedules with one exchange phase from
 * transfers plus home and staging allocations. They also wrap row bodies between the entry and
 * return words, either as fixed rows or as variable-length tile programs. The tests cover
 * multicast and point-to-point groups, later colour classes offset by the earlier horizon, a
 * source that reads from staging after receiving the tensor first, and each error with its kind
 * and message.
 */
#include "zuv/compiler/lowering.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "zuv/compiler/compile.hpp"
#include "zuv/compiler/encoder.hpp"
#include "zuv/compiler/error.hpp"
#include "zuv/exchange/error.hpp"
#include "zuv/exchange/row_edit.hpp"
#include "zuv/exchange/words.hpp"

namespace zuv::compiler {
namespace {

namespace ex = zuv::exchange;
using Words = std::vector<std::uint32_t>;

ex::ScheduledRow row(Words body) {
  // Words after the return word stay value-initialized, so the body must leave room for the two
  // framing words.
  ex::ScheduledRow result{};
  result[0] = ex::kRowEntryWord;
  for (std::size_t i = 0; i < body.size(); ++i) result[i + 1] = body[i];
  result[body.size() + 1] = ex::kRowReturnWord;
  return result;
}

Words program(Words body) {
  Words words{ex::kRowEntryWord};
  words.insert(words.end(), body.begin(), body.end());
  words.push_back(ex::kRowReturnWord);
  return words;
}

Allocation home(std::uint64_t tensor, std::uint16_t tile, std::uint32_t address) {
  // Every helper allocation is 64 bytes. Home regions live from 0 to 1, and staging regions from
  // phase to phase + 1.
  return {TensorId{tensor}, tile, address, 64, 0, 1, AllocationKind::home()};
}

Allocation staging(std::uint64_t tensor, std::uint16_t tile, std::uint32_t address,
                   std::uint64_t phase = 0) {
  const auto kind = AllocationKind::exchange_staging(phase);
  return {TensorId{tensor}, tile, address, 64, phase, phase + 1, kind};
}

Schedule exchange_schedule(std::vector<Transfer> transfers, std::vector<Allocation> allocations) {
  Schedule schedule;
  schedule.tile_count = 16;
  schedule.phases.emplace_back(Phase::Exchange{std::move(transfers)});
  schedule.allocations = std::move(allocations);
  return schedule;
}

std::string lowering_error(const Schedule& schedule,
                           const ex::Topology& topology = ex::Topology::r480()) {
  // Returns the CompileError message, or an empty string when lowering succeeds; other exceptions
  // escape.
  try {
    schedule.lower_exchanges(topology);
  } catch (const CompileError& error) {
    return error.what();
  }
  return "";
}

TEST(LowerExchanges, MulticastGroupWithAddressesAndTilePrograms) {
  // Two 64-byte sends of tensor 0 from tile 0 form one multicast group to tiles 1 and 2. It costs
  // one launch, 77 cycles and 16 payload words (64 bytes over 4).
  auto schedule =
      exchange_schedule({{0, 2, TensorId{0}, 64}, {0, 1, TensorId{0}, 64}},
                        {home(0, 0, 0x58000), staging(0, 1, 0x50000), staging(0, 2, 0x50000)});
  auto lowered = schedule.lower_exchanges(ex::Topology::r480());
  ASSERT_EQ(lowered.size(), 1u);
  EXPECT_EQ(lowered[0].phase, 0u);
  EXPECT_EQ(lowered[0].cost, (ExchangeCost{1, 77, 16}));
  ASSERT_EQ(lowered[0].epochs.size(), 1u);
  const auto& epoch = lowered[0].epochs[0];
  EXPECT_EQ(epoch.cost, lowered[0].cost);
  ASSERT_EQ(epoch.groups.size(), 1u);
  const auto& group = epoch.groups[0];
  EXPECT_EQ(group.source_tile, 0);
  EXPECT_EQ(group.destination_tiles, (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(group.bytes, 64u);
  EXPECT_EQ(group.addressing, ExchangeAddressing::Absolute);
  const auto send = ex::encode_send(15, 3, 0x16000);
  EXPECT_EQ(group.sender, row({ex::delay(30), send}));
  // The two receivers differ only in their first delay and in the count of the PIC delay.
  const Words tile1 = {ex::delay_xpic(3, 0, 0), ex::delay_xpic(15, 0, 1600),
                       ex::delay_pic(35, 0, 0x14000), ex::delay(20)};
  const Words tile2 = {ex::delay_xpic(0, 0, 0), ex::delay_xpic(15, 0, 1600),
                       ex::delay_pic(37, 0, 0x14000), ex::delay(20)};
  ASSERT_EQ(group.receivers.size(), 2u);
  EXPECT_EQ(group.receivers[0], row(tile1));
  EXPECT_EQ(group.receivers[1], row(tile2));

  ASSERT_EQ(epoch.tile_rows.size(), 3u);
  // Tile programs are the group rows plus trailing padding: a delay(29) after the send on tile 0,
  // none on tile 1 and a delay(0) on tile 2.
  EXPECT_EQ(epoch.tile_rows.at(0), program({ex::delay(30), send, ex::delay(29)}));
  EXPECT_EQ(epoch.tile_rows.at(1), program(tile1));
  auto tile2_program = tile2;
  tile2_program.push_back(ex::delay(0));
  EXPECT_EQ(epoch.tile_rows.at(2), program(tile2_program));
}

TEST(LowerExchanges, SingleDestinationInTheFirstClassIsPointToPoint) {
  // With one destination the sender waits 139 instead of 30, the first receiver delay becomes 112,
  // and the horizon grows to 186.
  auto schedule =
      exchange_schedule({{0, 1, TensorId{0}, 64}}, {home(0, 0, 0x58000), staging(0, 1, 0x50000)});
  auto lowered = schedule.lower_exchanges(ex::Topology::r480());
  const auto& group = lowered.at(0).epochs.at(0).groups.at(0);
  EXPECT_EQ(group.sender, row({ex::delay(139), ex::encode_send(15, 1, 0x16000)}));
  EXPECT_EQ(group.receivers.at(0), row({ex::delay_xpic(112, 0, 0), ex::delay_xpic(15, 0, 1600),
                                        ex::delay_pic(35, 0, 0x14000), ex::delay(20)}));
  EXPECT_EQ(lowered[0].cost.estimated_cycles, 186u);
}

TEST(LowerExchanges, LaterClassesStartAfterTheHorizonThroughTheMulticastPlanner) {
  // Two tensors from one source conflict, so they run in two classes.
  auto schedule = exchange_schedule(
      {{0, 1, TensorId{0}, 64}, {0, 1, TensorId{1}, 64}},
      {home(0, 0, 0x58000), home(1, 0, 0x58040), staging(0, 1, 0x50000), staging(1, 1, 0x50040)});
  auto lowered = schedule.lower_exchanges(ex::Topology::r480());
  const auto& epoch = lowered.at(0).epochs.at(0);
  ASSERT_EQ(epoch.groups.size(), 2u);
  // Tensor 0's group comes first. The 186 used below is the single-transfer horizon from the
  // previous test.
  EXPECT_EQ(epoch.groups[0].tensor, TensorId{0});
  const std::uint32_t first_horizon = 186;
  auto second = epoch.groups[1];
  // Index 1 is the word right after the entry word, so both second-class rows begin by waiting out
  // the first class.
  EXPECT_EQ(second.sender[1], ex::delay(first_horizon));  // advance horizon + 1
  EXPECT_EQ(second.receivers[0][1], ex::delay(first_horizon));
  // Each tile program lasts exactly the phase's horizon.
  for (const auto& [tile, words] : epoch.tile_rows) {
    EXPECT_EQ(ex::plan_event_cycles(words), lowered[0].cost.estimated_cycles) << tile;
  }
  EXPECT_GT(lowered[0].cost.estimated_cycles, first_horizon);
  // Both classes still share one launch, and the payload is the two groups' 16 words each.
  EXPECT_EQ(lowered[0].cost.launches, 1u);
  EXPECT_EQ(lowered[0].cost.payload_words, 32u);
}

TEST(LowerExchanges, SourceReceivingInAnEarlierClassReadsItsStagingRegion) {
  // Tile 1 forwards to tile 2 the tensor it receives from tile 0. It has no home copy, so its send
  // must read the staging region at 0x50100.
  auto schedule =
      exchange_schedule({{1, 2, TensorId{0}, 64}, {0, 1, TensorId{0}, 64}},
                        {home(0, 0, 0x58000), staging(0, 1, 0x50100), staging(0, 2, 0x50000)});
  auto lowered = schedule.lower_exchanges(ex::Topology::r480());
  const auto& groups = lowered.at(0).epochs.at(0).groups;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].source_tile, 0);
  EXPECT_EQ(groups[1].source_tile, 1);
  auto expected = groups[1].sender;
  // Patching the expected row to 0x50100 must leave it unchanged, which shows the send already
  // reads the staging address.
  ex::patch_sender_address(expected, 0x50100);
  EXPECT_EQ(groups[1].sender, expected);
}

TEST(LowerExchanges, ReportsEachFailureWithItsKind) {
  // Six bytes is not a whole number of words.
  EXPECT_EQ(lowering_error(exchange_schedule({{0, 1, TensorId{0}, 6}},
                                             {home(0, 0, 0x58000), staging(0, 1, 0x50000)})),
            "invalid graph: tensor 0 exchange size is not whole words");
  // Tile 1 has only a home region and no staging region to receive into, which gives a memory-kind
  // error.
  EXPECT_EQ(lowering_error(exchange_schedule({{0, 1, TensorId{0}, 64}},
                                             {home(0, 0, 0x58000), home(0, 1, 0x58000)})),
            "SRAM allocation failed: missing staging allocation for tensor 0 on tile 1");
  // Tile 0 holds no copy of tensor 3 at all, and this is reported with the cycle message.
  EXPECT_EQ(lowering_error(exchange_schedule({{0, 1, TensorId{3}, 64}},
                                             {home(0, 0, 0x58000), staging(3, 1, 0x50000)})),
            "invalid graph: exchange staging dependencies contain a cycle");
  // Tiles 0 and 1 hold only staging regions and feed each other, so neither send has a source.
  EXPECT_EQ(lowering_error(exchange_schedule({{0, 1, TensorId{0}, 64}, {1, 0, TensorId{0}, 64}},
                                             {staging(0, 0, 0x50000), staging(0, 1, 0x50000)})),
            "invalid graph: exchange staging dependencies contain a cycle");
  // Two sources target tile 1's tensor 0. This is reported even though tile 1 has no staging
  // region either.
  EXPECT_EQ(lowering_error(exchange_schedule({{0, 1, TensorId{0}, 64}, {2, 1, TensorId{0}, 64}},
                                             {home(0, 0, 0x58000)})),
            "invalid graph: multiple sends target one tensor region in an epoch");
  // 4149 words is one past the largest count the planner accepts.
  EXPECT_EQ(lowering_error(exchange_schedule({{0, 1, TensorId{0}, 4 * 4149}},
                                             {home(0, 0, 0x58000), staging(0, 1, 0x50000)})),
            "exchange lowering failed: exchange count 4149 is outside 1..=4148");
  // The planner rejects 0x58000 as a receive address, while 0x50000 is accepted in the other
  // tests.
  EXPECT_EQ(lowering_error(exchange_schedule({{0, 1, TensorId{0}, 64}},
                                             {home(0, 0, 0x58000), staging(0, 1, 0x58000)})),
            "exchange lowering failed: tile address 0x58000 is not encodable");

  auto schedule = exchange_schedule({}, {});
  // An empty schedule still checks its tile count against the topology: 1473 fails and 1472
  // passes.
  schedule.tile_count = 1473;
  EXPECT_EQ(lowering_error(schedule), "invalid graph: exchange topology has too few tiles");
  schedule.tile_count = 1472;
  EXPECT_EQ(lowering_error(schedule), "");
}

TEST(LowerExchanges, KeepsThePlannerErrorAsCause) {
  auto schedule =
      exchange_schedule({{0, 1, TensorId{0}, 64}}, {home(0, 0, 0x58000), staging(0, 1, 0x58000)});
  try {
    schedule.lower_exchanges(ex::Topology::r480());
    FAIL();
  } catch (const CompileError& error) {
    EXPECT_EQ(error.kind(), CompileError::Kind::Exchange);
    // The exchange-kind error keeps the planner's ExchangeError as its nested cause.
    EXPECT_THROW(std::rethrow_if_nested(error), ex::ExchangeError);
  }
}

TEST(LowerExchanges, EncoderLayerOnSixtyFourTiles) {
  // Captures info-level JSON logs so the summary line can be checked at the end.
  testing::LogCapture log("info", log::Format::Json);

  auto schedule = compile(encoder_graph(EncoderConfig{}), CompilerOptions{});
  auto lowered = schedule.lower_exchanges(ex::Topology::r480());
  // The default encoder on 64 tiles needs exchanges only in phases 7 and 12.
  ASSERT_EQ(lowered.size(), 2u);
  EXPECT_EQ(lowered[0].phase, 7u);
  EXPECT_EQ(lowered[0].cost, (ExchangeCost{1, 432, 1024}));
  ASSERT_EQ(lowered[0].epochs.size(), 1u);
  EXPECT_EQ(lowered[0].epochs[0].groups.size(), 4u);
  EXPECT_EQ(lowered[1].phase, 12u);
  EXPECT_EQ(lowered[1].cost, (ExchangeCost{1, 344, 2048}));
  const auto& groups = lowered[1].epochs.at(0).groups;
  ASSERT_EQ(groups.size(), 8u);
  // In phase 12, each tile s from 0 to 7 sends to tiles s + 8, s + 16 and s + 24.
  for (std::uint16_t s = 0; s < 8; ++s) {
    EXPECT_EQ(groups[s].source_tile, s);
    EXPECT_EQ(groups[s].destination_tiles,
              (std::vector<std::uint16_t>{static_cast<std::uint16_t>(s + 8),
                                          static_cast<std::uint16_t>(s + 16),
                                          static_cast<std::uint16_t>(s + 24)}));
  }
  for (const auto& phase : lowered) {
    for (const auto& [tile, words] : phase.epochs[0].tile_rows) {
      EXPECT_EQ(ex::plan_event_cycles(words), phase.cost.estimated_cycles);
    }
  }
  // The summary reports two phases with one launch each.
  EXPECT_NE(log.text().find(R"("message":"lowered exchange schedule","phases":2,"launches":2)"),
            std::string::npos)
      << log.text();
}

TEST(LowerExchanges, ScheduleWithoutExchangesLowersToNothing) {
  CompilerOptions options;
  options.tile_count = 1;
  auto schedule = compile(encoder_graph(EncoderConfig{}), options);
  // With one tile the schedule has only compute phases, so there is nothing to lower.
  EXPECT_TRUE(schedule.lower_exchanges(ex::Topology::r480()).empty());
}

}  // namespace
}  // namespace zuv::compiler

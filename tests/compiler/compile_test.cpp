/*
 * Exercises the compiler from end to end. It checks the option bounds, and how choose_layout picks
 * tiles, sharding and alignment from a tensor's shape. It checks how compile orders phases, roles
 * and exchange transfers. It also checks the allocation counts and peak SRAM reported for the
 * default encoder layer at 1, 64 and 128 tiles. compile_error turns a thrown CompileError into its
 * message, or an empty string on success, so failures are compared by exact text, including which
 * check fires first.
 */
#include "zuv/compiler/compile.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "zuv/compiler/encoder.hpp"
#include "zuv/compiler/error.hpp"
#include "zuv/compiler/layout.hpp"

namespace zuv::compiler {
namespace {

// A gelu over one four-element input, small enough to compile with any valid options.
Graph small_graph() {
  Graph graph;
  auto x = graph.input("x", {4});
  graph.mark_output(graph.gelu("g", x));
  return graph;
}

std::string compile_error(const Graph& graph, const CompilerOptions& options) {
  try {
    compile(graph, options);
  } catch (const CompileError& error) {
    return error.what();
  }
  return "";
}

TEST(CompilerOptionsTest, RefusesWindowsOutsideTheirBounds) {
  struct Case {
    const char* label;
    void (*change)(CompilerOptions&);
    bool valid;
  };
  // These cases require at least one tile, a non-empty exchange window that starts no lower than
  // 0x4fff0 allows and ends no higher than 0x58000, and a non-empty data window starting at or
  // after the exchange limit.
  const Case cases[] = {
      {"defaults", [](CompilerOptions&) {}, true},
      {"no tiles", [](CompilerOptions& o) { o.tile_count = 0; }, false},
      {"exchange base low", [](CompilerOptions& o) { o.exchange_base = 0x4fff0; }, false},
      {"exchange limit high", [](CompilerOptions& o) { o.exchange_limit = 0x58010; }, false},
      {"empty exchange window", [](CompilerOptions& o) { o.exchange_base = 0x58000; }, false},
      {"data below exchange",
       [](CompilerOptions& o) {
         o.exchange_limit = 0x57000;
         // Data that starts below the exchange limit overlaps the exchange window.
         o.data_base = 0x56000;
       },
       false},
      {"empty data window", [](CompilerOptions& o) { o.data_limit = o.data_base; }, false},
      {"data right after exchange",
       [](CompilerOptions& o) {
         o.exchange_limit = 0x54000;
         // Windows may touch: data_base equal to exchange_limit is accepted.
         o.data_base = 0x54000;
       },
       true},
      {"huge data limit", [](CompilerOptions& o) { o.data_limit = 0xffffffff; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CompilerOptions options;
    c.change(options);
    EXPECT_EQ(options.valid(), c.valid);
    // Bad options come out of compile as an invalid-graph error with this message.
    EXPECT_EQ(compile_error(small_graph(), options),
              c.valid ? "" : "invalid graph: invalid compiler options");
  }
}

TEST(Compile, ReportsGraphFailureBeforeOptionsAndLogsTheStartEitherWay) {
  testing::LogCapture log("info", log::Format::Json);
  CompilerOptions options;
  options.tile_count = 0;
  // An empty graph with zero tiles fails on the graph first, so the options error never appears.
  EXPECT_EQ(compile_error(Graph{}, options), "invalid graph: graph has no outputs");
  // The start message is logged before any check, but the completion message only on success.
  EXPECT_NE(log.text().find("compiling graph"), std::string::npos);
  EXPECT_EQ(log.text().find("graph compilation completed"), std::string::npos);
}

TEST(Layouts, TakeOneTilePerStartedKibAndShardByKindAndRank) {
  Graph graph;
  auto exact = graph.input("exact", {256});
  auto over = graph.input("over", {257});
  auto big = graph.weight("big", {64, 256});
  auto cube = graph.weight("cube", {2, 2, 2});
  auto rows = graph.input("rows", {2, 2});
  // Elements are 4 bytes, so 256 elements fill exactly one KiB and one tile, while 257 elements
  // (1028 bytes) start a second KiB and take two tiles.
  EXPECT_EQ(choose_layout(graph.at(exact), 8).tiles, (std::vector<std::uint16_t>{0}));
  EXPECT_EQ(choose_layout(graph.at(exact), 8).sharding, Sharding::Replicated);
  EXPECT_EQ(choose_layout(graph.at(over), 8).tiles, (std::vector<std::uint16_t>{0, 1}));
  // 64 × 256 × 4 bytes is 64 KiB, so the tile count is capped at the eight tiles available.
  EXPECT_EQ(choose_layout(graph.at(big), 8).tiles.size(), 8u);
  EXPECT_EQ(choose_layout(graph.at(big), 8).sharding, Sharding::Columns);
  EXPECT_EQ(choose_layout(graph.at(big), 8).alignment, 16u);
  EXPECT_EQ(choose_layout(graph.at(cube), 8).sharding, Sharding::Heads);
  EXPECT_EQ(choose_layout(graph.at(rows), 8).sharding, Sharding::Rows);
  auto layout = choose_layout(graph.at(over), 8);
  // The 1028 bytes of `over` are split over its two tiles, 514 bytes each.
  EXPECT_EQ(local_bytes(graph.at(over), layout), 514u);

  auto small = graph.input("small", {95});
  auto enough = graph.input("enough", {96});
  // 95 elements get one worker and 96 get six, so the step is exactly at 96.
  EXPECT_EQ(worker_count(graph.at(small)), 1);
  EXPECT_EQ(worker_count(graph.at(enough)), 6);
}

TEST(Compile, GivesBodyAndTailRolesInTileOrder) {
  Graph graph;
  auto x = graph.input("x", {32, 32});  // 4 KiB: four tiles
  graph.mark_output(graph.gelu("g", x));
  auto schedule = compile(graph, CompilerOptions{});
  ASSERT_EQ(schedule.phases.size(), 1u);
  const auto* compute = schedule.phases[0].compute();
  ASSERT_NE(compute, nullptr);
  std::vector<std::string> roles;
  // Each of the four tiles gets one command, and all but the last are body.
  for (const auto& command : compute->commands) roles.push_back(command.specialization.role);
  EXPECT_EQ(roles, (std::vector<std::string>{"body", "body", "body", "tail"}));
  const auto& last = compute->commands.back();
  // The last of the four tiles, tile 3, holds the tail.
  EXPECT_EQ(last.tile, 3);
  EXPECT_EQ(last.specialization, (SpecializationKey{"gelu", {32, 32}, 6, "tail", 16}));
  EXPECT_EQ(last.inputs, (std::vector<TensorId>{x}));
  EXPECT_TRUE(last.arguments.empty());
  EXPECT_TRUE(last.metadata.empty());

  CompilerOptions one_tile;
  one_tile.tile_count = 1;
  // With one tile, the only command is the tail, not a body.
  auto single = compile(graph, one_tile);
  ASSERT_EQ(single.phases[0].compute()->commands.size(), 1u);
  EXPECT_EQ(single.phases[0].compute()->commands[0].specialization.role, "tail");
}

TEST(Compile, RefusesAnOperationReadingOneSmallTensorTwice) {
  Graph graph;
  auto x = graph.input("x", {4});
  // Both inputs are x, so each destination would receive the same region of x twice in one epoch,
  // and compile refuses that.
  graph.mark_output(graph.op("wide", OpKind::Mul{}, {x, x}, {32, 32}));
  EXPECT_EQ(compile_error(graph, CompilerOptions{}),
            "invalid graph: multiple sends target one tensor region in an epoch");
}

TEST(ValidateTransfers, RefusesSelfAndEmptyTransfersFirst) {
  // Returns the CompileError text, or an empty string when the transfers pass.
  auto message = [](std::vector<Transfer> transfers) -> std::string {
    try {
      validate_transfers(transfers);
    } catch (const CompileError& error) {
      return error.what();
    }
    return "";
  };
  // Transfers read {source, destination, tensor, bytes}, and a tile sending to itself is refused.
  EXPECT_EQ(message({{1, 1, TensorId{0}, 4}}), "invalid graph: invalid exchange transfer");
  // A zero-byte transfer is refused too.
  EXPECT_EQ(message({{0, 1, TensorId{0}, 0}}), "invalid graph: invalid exchange transfer");
  // The collision at the second transfer is reported, not the self-send that comes third.
  EXPECT_EQ(message({{0, 1, TensorId{0}, 4}, {2, 1, TensorId{0}, 4}, {3, 3, TensorId{0}, 4}}),
            "invalid graph: multiple sends target one tensor region in an epoch");
  // The same pair of tiles with different tensors means different regions, so both sends pass.
  EXPECT_EQ(message({{0, 1, TensorId{0}, 4}, {0, 1, TensorId{1}, 4}}), "");
}

TEST(Compile, RefusesShardsBeyondTheAddressSpace) {
  Graph graph;
  auto x = graph.input("x", {1ull << 31});  // 8 GiB on one tile
  graph.mark_output(graph.gelu("g", x));
  CompilerOptions options;
  options.tile_count = 1;
  // 2^31 elements of 4 bytes exceed the address space, so the allocator reports overflow instead
  // of any graph check.
  EXPECT_EQ(compile_error(graph, options), "SRAM allocation failed: address overflow");
}

void expect_transfers(const Phase& phase, TensorId tensor, std::uint16_t first_source,
                      std::uint16_t sources, std::uint16_t first_destination,
                      std::uint16_t destinations) {
  const auto* exchange = phase.exchange();
  ASSERT_NE(exchange, nullptr);
  ASSERT_EQ(exchange->transfers.size(), destinations);
  for (std::uint16_t i = 0; i < destinations; ++i) {
    auto destination = static_cast<std::uint16_t>(first_destination + i);
    // Sources are used round-robin: destination d reads from first_source + d % sources. For
    // example, in phase 12 destination 9 reads from tile 1, and every transfer carries 1024 bytes.
    auto source = static_cast<std::uint16_t>(first_source + destination % sources);
    EXPECT_EQ(exchange->transfers[i], (Transfer{source, destination, tensor, 1024}));
  }
}

TEST(Compile, EncoderLayerOnSixtyFourTiles) {
  auto graph = encoder_graph(EncoderConfig{});
  auto schedule = compile(graph, CompilerOptions{});
  EXPECT_EQ(schedule.tile_count, 64);
  EXPECT_EQ(schedule.layouts.size(), 22u);
  ASSERT_EQ(schedule.phases.size(), 17u);
  // Phase 7 sends tensor 13 from tiles 0-3 to tiles 4-7. Phase 12 sends tensor 17 from tiles 0-7
  // to tiles 8-31.
  expect_transfers(schedule.phases[7], TensorId{13}, 0, 4, 4, 4);
  expect_transfers(schedule.phases[12], TensorId{17}, 0, 8, 8, 24);
  std::uint64_t op = 0;
  for (std::size_t i = 0; i < schedule.phases.size(); ++i) {
    // Every other phase is compute, and their operations follow graph order 0, 1, 2 and so on.
    if (i == 7 || i == 12) continue;
    ASSERT_NE(schedule.phases[i].compute(), nullptr) << i;
    EXPECT_EQ(schedule.phases[i].compute()->op, OpId{op++});
  }
  EXPECT_EQ(schedule.allocations.size(), 388u);
  std::size_t staging = 0;
  for (const auto& allocation : schedule.allocations) staging += allocation.kind.is_staging();
  EXPECT_EQ(staging, 28u);
  EXPECT_EQ(schedule.peak_sram.size(), 64u);
  std::uint32_t largest = 0;
  for (const auto& [tile, peak] : schedule.peak_sram) largest = std::max(largest, peak);
  // Tile 0 has the highest peak, 41984 bytes.
  EXPECT_EQ(largest, 41984u);
  EXPECT_EQ(schedule.peak_sram.at(0), 41984u);
}

TEST(Compile, EncoderLayerOnOneAndOnMoreTilesThanItNeeds) {
  auto graph = encoder_graph(EncoderConfig{});
  CompilerOptions options;
  options.tile_count = 1;
  auto single = compile(graph, options);
  // One tile needs no exchanges: 17 phases minus the 2 exchange phases leaves 15 compute phases,
  // and one allocation for each of the 22 tensors.
  EXPECT_EQ(single.phases.size(), 15u);
  EXPECT_EQ(single.allocations.size(), 22u);
  for (const auto& phase : single.phases) EXPECT_NE(phase.compute(), nullptr);

  options.tile_count = 128;
  auto wide = compile(graph, options);
  auto default_schedule = compile(graph, CompilerOptions{});
  EXPECT_EQ(wide.tile_count, 128);
  // Beyond 64 tiles the encoder gains nothing. Phases, allocations and peaks match the default
  // schedule, and only tile_count differs.
  EXPECT_EQ(wide.phases, default_schedule.phases);
  EXPECT_EQ(wide.allocations, default_schedule.allocations);
  EXPECT_EQ(wide.peak_sram, default_schedule.peak_sram);
}

}  // namespace
}  // namespace zuv::compiler

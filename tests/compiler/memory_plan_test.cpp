/*
 * Checks the per-tile SRAM planner. allocate_region puts each region at the base, or, when that
 * clashes with a region on the same tile whose lifetime overlaps, hops past clashing regions in
 * insertion order, aligning each hop. It throws a Memory CompileError when a region would pass the
 * limit or 32 bits. Whole-graph tests run compile and check the home and exchange-staging regions
 * and the peak_sram it records. The last test covers AllocationIndex lookups and the inclusive
 * lifetimes_overlap.
 */
#include "zuv/compiler/memory_plan.hpp"

#include <gtest/gtest.h>

#include "zuv/compiler/compile.hpp"
#include "zuv/compiler/encoder.hpp"
#include "zuv/compiler/error.hpp"

namespace zuv::compiler {
namespace {

struct Planner {
  std::vector<Allocation> allocations;
  RegionsByTile by_tile;

  // Every call uses alignment 16, base 0x58000 and a home kind, and names the tensor t<id> so a
  // failure reads "allocating t2". It returns the address of the region just appended.
  std::uint32_t place(std::uint64_t tensor, std::uint32_t size, std::uint64_t from,
                      std::uint64_t until, std::uint16_t tile = 0, std::uint32_t limit = 0xE0000) {
    allocate_region(allocations, by_tile, TensorId{tensor}, tile, size, from, until, 16,
                    AllocationKind::home(), 0x58000, limit, "t" + std::to_string(tensor));
    return allocations.back().address;
  }
};

// Returns the message of a thrown CompileError after checking its kind is Memory. When the call
// throws nothing it returns an empty string, so a comparison against the expected message fails.
std::string memory_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const CompileError& error) {
    EXPECT_EQ(error.kind(), CompileError::Kind::Memory);
    return error.what();
  }
  return "";
}

TEST(AllocateRegion, SharesBytesOnlyBetweenDisjointLifetimes) {
  Planner disjoint;
  EXPECT_EQ(disjoint.place(0, 1024, 0, 3), 0x58000u);
  EXPECT_EQ(disjoint.place(1, 1024, 4, 5), 0x58000u);

  Planner touching;
  EXPECT_EQ(touching.place(0, 1024, 0, 3), 0x58000u);
  // Lifetimes include both ends, so [0,3] and [3,5] share phase 3 and the second region starts
  // 1024 (0x400) bytes higher.
  EXPECT_EQ(touching.place(1, 1024, 3, 5), 0x58400u);

  Planner other_tiles;
  EXPECT_EQ(other_tiles.place(0, 1024, 0, 9, 0), 0x58000u);
  // Each tile has its own address space, so equal lifetimes on tiles 0 and 1 both start at the
  // base.
  EXPECT_EQ(other_tiles.place(1, 1024, 0, 9, 1), 0x58000u);
}

TEST(AllocateRegion, HopsOverConflictsInInsertionOrderAndAlignsEachHop) {
  Planner planner;
  planner.place(0, 1024, 0, 9);
  planner.place(1, 1024, 0, 9);
  EXPECT_EQ(planner.place(2, 1024, 0, 9), 0x58800u);
  // A hop past an odd-sized region is rounded up to the alignment.
  Planner odd;
  odd.place(0, 20, 0, 9);
  // The 20-byte region ends at 0x58014, which rounds up to 0x58020.
  EXPECT_EQ(odd.place(1, 4, 0, 9), 0x58020u);
  // Regions are tried in insertion order, so a later gap below is not found.
  Planner order;
  order.place(0, 0x100, 0, 0);  // 0x58000..0x58100, dead after phase 0
  order.place(1, 0x100, 1, 9);  // placed at 0x58000 too
  order.place(2, 0x100, 0, 9);  // 0x58100
  // Trace: 0x58000 clashes with t0 at phase 0 and hops to 0x58100, where t2 clashes, so the next
  // hop goes to 0x58200.
  EXPECT_EQ(order.place(3, 0x80, 0, 9), 0x58200u);
}

TEST(AllocateRegion, RefusesRegionsPastTheLimitOrTheAddressSpace) {
  Planner planner;
  planner.place(0, 0x400, 0, 9, 5, 0x58800);
  EXPECT_EQ(planner.place(1, 0x400, 0, 9, 5, 0x58800), 0x58400u);  // ends exactly at the limit
  EXPECT_EQ(memory_error([&] { planner.place(2, 1, 0, 9, 5, 0x58800); }),
            "SRAM allocation failed: tile 5 exceeds data limit allocating t2");
  // A refused region leaves no entry behind.
  EXPECT_EQ(planner.allocations.size(), 2u);

  std::vector<Allocation> allocations;
  RegionsByTile by_tile;
  EXPECT_EQ(memory_error([&] {
              // Base 0xfffffff8 plus 0x10 bytes passes 2^32, which is reported as overflow rather
              // than as a limit breach.
              allocate_region(allocations, by_tile, TensorId{0}, 0, 0x10, 0, 0, 16,
                              AllocationKind::home(), 0xfffffff8, 0xffffffff, "x");
            }),
            "SRAM allocation failed: address overflow");
  allocate_region(allocations, by_tile, TensorId{0}, 0, 0x7, 0, 0, 16, AllocationKind::home(),
                  0xfffffff0, 0xffffffff, "x");
  // This region shares phase 0 with the 7-byte one, so it hops to 0xfffffff7, and rounding that up
  // to 16 passes 2^32.
  EXPECT_EQ(memory_error([&] {
              allocate_region(allocations, by_tile, TensorId{1}, 0, 0x1, 0, 0, 16,
                              AllocationKind::home(), 0xfffffff0, 0xffffffff, "y");
            }),
            "SRAM allocation failed: address overflow");
  // align_u32 raises the same error when rounding up passes 2^32, and leaves an already aligned
  // value unchanged.
  EXPECT_EQ(memory_error([] { align_u32(0xfffffff9, 16); }),
            "SRAM allocation failed: address overflow");
  EXPECT_EQ(align_u32(1000, 16), 1008u);
  EXPECT_EQ(align_u32(0xfffffff0, 16), 0xfffffff0u);
}

TEST(PlanMemory, StagesEachTransferOnceAndKeepsOutputsLive) {
  Graph graph;
  auto x = graph.input("x", {250});      // 1000 bytes on one tile
  auto w = graph.weight("w", {4, 250});  // four tiles
  auto sum = graph.op("sum", OpKind::Add{}, {x, w}, {4, 250});
  graph.mark_output(sum);
  // A second mark of the same output adds no region, as the count of 12 shows.
  graph.mark_output(sum);
  auto schedule = compile(graph, CompilerOptions{});
  ASSERT_EQ(schedule.phases.size(), 2u);
  // Home regions: x on tile 0, w and sum on tiles 0..3; then three staging regions.
  ASSERT_EQ(schedule.allocations.size(), 12u);
  // x is 250 four-byte values (1000 bytes) rounded to 1008. Its copy staged on tile 1 sits at
  // 0x50000, below the home base, and lives over phases 0 to 1.
  const auto& staging = schedule.allocations[9];
  EXPECT_EQ(staging, (Allocation{x, 1, 0x50000, 1008, 0, 1, AllocationKind::exchange_staging(0)}));
  for (std::size_t i = 5; i < 9; ++i) {
    EXPECT_EQ(schedule.allocations[i].tensor, sum);
    EXPECT_EQ(schedule.allocations[i].live_from, 1u);
    EXPECT_EQ(schedule.allocations[i].live_until, 2u);  // the phase count
  }
  // Peak on tile 1 runs from the staging base 0x50000 to the end of its two 1008-byte home
  // regions.
  EXPECT_EQ(schedule.peak_sram.at(1), 0x58000u + 1008 * 2 - 0x50000u);
}

TEST(PlanMemory, EncoderTileZeroReusesAddressesAsLifetimesEnd) {
  auto schedule = compile(encoder_graph(EncoderConfig{}), CompilerOptions{});
  std::vector<std::uint32_t> tile_zero;
  for (const auto& allocation : schedule.allocations) {
    if (allocation.tile != 0) continue;
    EXPECT_EQ(allocation.size, 1024u);
    EXPECT_TRUE(allocation.kind.is_home());
    tile_zero.push_back(allocation.address - 0x58000);
  }
  ASSERT_EQ(tile_zero.size(), 22u);
  // input and the six weights first, then the intermediates reusing freed slots.
  for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(tile_zero[i], i * 1024);
  EXPECT_EQ(schedule.peak_sram.at(0), 41984u);
  // 41984 = 0x8000 + 9 * 1024, so the highest slot sits at offset 8 * 1024 and nine reused slots
  // hold all 22 regions.
  EXPECT_EQ(*std::max_element(tile_zero.begin(), tile_zero.end()) + 1024 + 0x8000, 41984u);
}

TEST(AllocationIndexTest, ListsHomeBeforeStagingAndNothingForUnknownPairs) {
  std::vector<Allocation> allocations = {
      {TensorId{1}, 2, 0x58000, 16, 0, 4, AllocationKind::home()},
      {TensorId{1}, 3, 0x58000, 16, 0, 4, AllocationKind::home()},
      {TensorId{1}, 2, 0x50000, 16, 1, 2, AllocationKind::exchange_staging(1)},
  };
  AllocationIndex index(allocations);
  // at returns pointers into the vector for one tensor on one tile, home before staging; the tile
  // 3 entry is left out.
  auto both = index.at(TensorId{1}, 2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], &allocations[0]);
  EXPECT_EQ(both[1], &allocations[2]);
  EXPECT_TRUE(index.at(TensorId{0}, 2).empty());
  EXPECT_TRUE(lifetimes_overlap(0, 3, 3, 5));
  EXPECT_FALSE(lifetimes_overlap(0, 3, 4, 5));
}

}  // namespace
}  // namespace zuv::compiler

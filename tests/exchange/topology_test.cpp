/*
 * Checks the r480 logical-to-physical map, both through the free function and through
 * Topology::physical. It also checks that the map is one-to-one onto 0..1471 and that logical
 * tiles past the last are refused with an error naming the tile.
 */
#include "zuv/exchange/topology.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "exchange/exchange_error_matchers.hpp"

namespace zuv::exchange {
namespace {

TEST(R480Topology, KnownTiles) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {0, 0}, {1, 2}, {46, 1409}, {47, 1411}, {48, 1345}, {700, 1117}, {780, 1440}, {1471, 63}};
  const Topology topology = Topology::r480();
  for (const auto& [logical, physical] : cases) {
    EXPECT_EQ(r480_logical_to_physical(logical), physical) << logical;
    EXPECT_EQ(topology.physical(logical), physical) << logical;
  }
}

TEST(R480Topology, IsABijectionOntoThePhysicalTiles) {
  const Topology topology = Topology::r480();
  ASSERT_EQ(topology.tile_count(), 1472u);
  std::vector<bool> seen(1472, false);
  for (std::uint16_t logical = 0; logical < 1472; ++logical) {
    const std::uint16_t physical = topology.physical(logical);
    ASSERT_LT(physical, 1472) << logical;
    // Every physical value is below 1472 and none repeats, so the 1472 logical tiles cover every
    // physical tile exactly once.
    EXPECT_FALSE(seen[physical]) << "physical " << physical << " appears twice";
    seen[physical] = true;
  }
}

TEST(R480Topology, LogicalTileOutOfRange) {
  const Topology topology = Topology::r480();
  EXPECT_EQ(testing::exchange_error_message([&] { topology.physical(1472); }),
            "logical tile 1472 is out of range");
  EXPECT_EQ(testing::exchange_error_message([&] { topology.physical(65535); }),
            "logical tile 65535 is out of range");
}

}  // namespace
}  // namespace zuv::exchange

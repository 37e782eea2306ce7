/*
 * Checks the timing model on physical tile numbers: route_displacement and direction for known
 * routes, time_to_mux for chosen pairs, and the exact range of time_to_mux over every ordered pair
 * of distinct tiles.
 */
#include "zuv/exchange/timing.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zuv::exchange {
namespace {

constexpr std::uint32_t kR480PhysicalTiles = 1472;

TEST(TimingModel, RouteDisplacementAndDirection) {
  // In these cases a positive displacement gives direction 1 and a negative one gives direction 2.
  EXPECT_EQ(route_displacement(0, 2), 2);
  EXPECT_EQ(direction(0, 2), 1u);
  EXPECT_EQ(route_displacement(260, 66), -4);
  EXPECT_EQ(direction(260, 66), 2u);
  EXPECT_EQ(route_displacement(1440, 0), -47);
  EXPECT_EQ(direction(1440, 0), 2u);
}

TEST(TimingModel, TimeToMux) {
  struct Case {
    std::uint32_t source, destination;
    std::int32_t cycles;
  };
  const Case cases[] = {{0, 2, -28},    {130, 361, -20}, {260, 66, -15}, {1440, 0, 112},
                        {1, 1412, -78}, {777, 33, 4},    {1471, 64, 29}};
  for (const Case& c : cases) {
    EXPECT_EQ(time_to_mux(c.source, c.destination), c.cycles)
        << c.source << " -> " << c.destination;
  }
}

TEST(TimingModel, TimeToMuxBoundsOverAllDistinctPairs) {
  std::int32_t low = 0;
  std::int32_t high = 0;
  // This exhaustive sweep covers 1472 × 1471 ordered pairs, and the exchange tests rely on its
  // bounds of -78 and 112.
  for (std::uint32_t s = 0; s < kR480PhysicalTiles; ++s) {
    for (std::uint32_t d = 0; d < kR480PhysicalTiles; ++d) {
      if (s == d) continue;
      const std::int32_t t = time_to_mux(s, d);
      low = std::min(low, t);
      high = std::max(high, t);
    }
  }
  EXPECT_EQ(low, -78);
  EXPECT_EQ(high, 112);
}

}  // namespace
}  // namespace zuv::exchange

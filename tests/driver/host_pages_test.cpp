// The layout of host pages in a session's arena.
#include "zuv/driver/host_pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "zuv/driver/error.hpp"

namespace zuv::driver {
namespace {

using package::HostPage;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(HostPageLayout, PagesStartOnSystemPageBoundariesAndTheArenaEndsWithTheLastPage) {
  struct Case {
    std::vector<HostPage> pages;
    std::vector<HostPageRange> ranges;  // by ascending index
    std::uint64_t arena_size;
  };
  const std::vector<Case> cases = {
      {{{0, 100}, {1, 4096}}, {{0, 100}, {4096, 4096}}, 8192},
      {{{0, 4096}, {1, 100}}, {{0, 4096}, {4096, 100}}, 4196},
      // list order, not index order; an empty page takes no room
      {{{5, 1}, {2, 0}, {9, 4097}}, {{4096, 0}, {0, 1}, {4096, 4097}}, 8193},
      {{}, {}, 0},
  };
  for (const Case& c : cases) {
    const HostPageLayout layout = lay_out_host_pages(4096, c.pages);
    std::vector<HostPageRange> ranges;
    for (const auto& [index, range] : layout.pages) ranges.push_back(range);
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(layout.arena_size, c.arena_size);
  }
}

TEST(HostPageLayout, ARepeatedIndexReplacesTheEarlierPage) {
  const std::vector<HostPage> pages = {{3, 10}, {4, 10}, {3, 20}};
  const HostPageLayout layout = lay_out_host_pages(16, pages);
  EXPECT_THAT(layout.pages,
              ElementsAre(Pair(3u, HostPageRange{32, 20}), Pair(4u, HostPageRange{16, 10})));
  EXPECT_EQ(layout.arena_size, 52u);
}

TEST(HostPageLayout, OverflowingSumsAreRefused) {
  const std::vector<std::vector<HostPage>> layouts = {
      {{0, kMax}, {1, 1}},     // rounding the first page's end up overflows
      {{0, 4096}, {1, kMax}},  // the second page's end overflows
  };
  for (const auto& pages : layouts) {
    try {
      lay_out_host_pages(4096, pages);
      ADD_FAILURE() << "no error";
    } catch (const DriverError& error) {
      EXPECT_EQ(error.message(), "invalid device data: host page arena is too large");
    }
  }
  // The last page may end anywhere: its end is not rounded.
  EXPECT_EQ(lay_out_host_pages(4096, std::vector<HostPage>{{0, kMax}}).arena_size, kMax);
}

}  // namespace
}  // namespace zuv::driver

#include "zuv/compiler/exchange_groups.hpp"

#include <gtest/gtest.h>

namespace zuv::compiler {
namespace {

using Tiles = std::vector<std::uint16_t>;
using Classes = std::vector<std::vector<std::size_t>>;

Classes colour(const std::vector<Transfer>& transfers) {
  auto groups = group_transfers(transfers);
  return colour_groups(groups, conflict_adjacency(groups));
}

TEST(GroupTransfers, JoinsBySourceTensorAndSizeAndSortsDestinations) {
  auto groups = group_transfers({{0, 5, TensorId{1}, 64},
                                 {3, 4, TensorId{1}, 64},
                                 {0, 2, TensorId{1}, 64},
                                 {0, 7, TensorId{1}, 32},
                                 {0, 2, TensorId{1}, 64}});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (PendingGroup{0, TensorId{1}, 64, {2, 5}}));
  EXPECT_EQ(groups[1], (PendingGroup{3, TensorId{1}, 64, {4}}));
  EXPECT_EQ(groups[2], (PendingGroup{0, TensorId{1}, 32, {7}}));
}

TEST(ExchangeGroupsConflict, SharedSourceSourceReceivingOrSharedDestination) {
  EXPECT_TRUE(exchange_groups_conflict(0, {1}, 0, {2}));
  EXPECT_TRUE(exchange_groups_conflict(0, {1, 3}, 3, {4}));
  EXPECT_TRUE(exchange_groups_conflict(3, {4}, 0, {1, 3}));
  EXPECT_TRUE(exchange_groups_conflict(0, {1, 5}, 2, {5}));
  EXPECT_FALSE(exchange_groups_conflict(0, {1, 5}, 2, {3, 4}));
}

TEST(ConflictAdjacency, AgreesWithThePairwiseRule) {
  auto groups = group_transfers({{0, 1, TensorId{0}, 4},
                                 {1, 2, TensorId{0}, 4},
                                 {3, 4, TensorId{1}, 4},
                                 {5, 4, TensorId{2}, 4},
                                 {6, 7, TensorId{0}, 4},
                                 {0, 9, TensorId{3}, 4}});
  auto adjacency = conflict_adjacency(groups);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::vector<std::size_t> expected;
    for (std::size_t j = 0; j < groups.size(); ++j) {
      if (j != i && exchange_groups_conflict(groups[i].source, groups[i].destinations,
                                             groups[j].source, groups[j].destinations)) {
        expected.push_back(j);
      }
    }
    EXPECT_EQ(adjacency[i], expected) << i;
  }
}

TEST(ColourGroups, IndependentGroupsShareOneClass) {
  EXPECT_EQ(colour({{0, 4, TensorId{13}, 1024},
                    {1, 5, TensorId{13}, 1024},
                    {2, 6, TensorId{13}, 1024},
                    {3, 7, TensorId{13}, 1024}}),
            (Classes{{0, 1, 2, 3}}));
  EXPECT_EQ(colour({}), Classes{});
}

TEST(ColourGroups, BreaksTiesBySmallerSourceThenTensorThenHigherIndex) {
  // Equal saturation and degree: the smaller source is coloured first.
  EXPECT_EQ(colour({{1, 2, TensorId{0}, 4}, {0, 1, TensorId{0}, 4}}), (Classes{{1}, {0}}));
  // Equal source too: the smaller tensor.
  EXPECT_EQ(colour({{0, 1, TensorId{2}, 4}, {0, 2, TensorId{1}, 4}}), (Classes{{1}, {0}}));
  // A fully equal key: the group with the higher index is coloured first.
  EXPECT_EQ(colour({{0, 1, TensorId{0}, 4}, {0, 2, TensorId{0}, 8}}), (Classes{{1}, {0}}));
  // Degree outranks the source: the group from tile 5 (three conflicts) goes
  // before the one from tile 0 (one conflict).
  EXPECT_EQ(colour({{0, 5, TensorId{0}, 4},
                    {5, 6, TensorId{0}, 4},
                    {7, 6, TensorId{0}, 4},
                    {8, 6, TensorId{0}, 4}}),
            (Classes{{1}, {0, 2}, {3}}));
}

TEST(ColourGroups, SaturationDecidesBeforeDegree) {
  // A triangle of groups on tiles 0..2 plus a star on tile 9: after the
  // triangle's first group the other two are saturated and go next.
  auto classes = colour({{0, 1, TensorId{0}, 4},
                         {1, 2, TensorId{1}, 4},
                         {2, 0, TensorId{2}, 4},
                         {9, 10, TensorId{0}, 4},
                         {9, 11, TensorId{1}, 4},
                         {9, 12, TensorId{2}, 4},
                         {9, 13, TensorId{3}, 4}});
  ASSERT_EQ(classes.size(), 4u);
  EXPECT_EQ(classes[0], (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(classes[1], (std::vector<std::size_t>{1, 4}));
  EXPECT_EQ(classes[2], (std::vector<std::size_t>{2, 5}));
  EXPECT_EQ(classes[3], (std::vector<std::size_t>{6}));
}

}  // namespace
}  // namespace zuv::compiler

#include "zuv/compiler/exchange_colouring.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <tuple>

namespace zuv::compiler {
namespace {

using Classes = std::vector<std::vector<std::size_t>>;

Classes colour(const std::vector<Transfer>& transfers) {
  return colour_groups(group_transfers(transfers));
}

// Saturation colouring step by step over the pairwise conflict rule.
Classes reference_colouring(const std::vector<PendingGroup>& groups) {
  const auto count = groups.size();
  auto conflict = [&](std::size_t a, std::size_t b) {
    return a != b && exchange_groups_conflict(groups[a].source, groups[a].destinations,
                                              groups[b].source, groups[b].destinations);
  };
  std::vector<std::optional<std::size_t>> colour(count);
  auto neighbour_colours = [&](std::size_t group) {
    std::set<std::size_t> colours;
    for (std::size_t other = 0; other < count; ++other) {
      if (colour[other] && conflict(group, other)) colours.insert(*colour[other]);
    }
    return colours;
  };
  auto key = [&](std::size_t group) {
    std::size_t degree = 0;
    for (std::size_t other = 0; other < count; ++other) degree += conflict(group, other) ? 1 : 0;
    return std::make_tuple(neighbour_colours(group).size(), degree,
                           -static_cast<int>(groups[group].source),
                           -static_cast<std::int64_t>(groups[group].tensor.index));
  };
  for (std::size_t step = 0; step < count; ++step) {
    std::optional<std::size_t> picked;
    for (std::size_t group = 0; group < count; ++group) {
      if (!colour[group] && (!picked || key(*picked) <= key(group))) picked = group;
    }
    const auto taken = neighbour_colours(*picked);
    std::size_t chosen = 0;
    while (taken.count(chosen) != 0) ++chosen;
    colour[*picked] = chosen;
  }
  Classes classes;
  for (std::size_t group = 0; group < count; ++group) {
    if (*colour[group] >= classes.size()) classes.resize(*colour[group] + 1);
    classes[*colour[group]].push_back(group);
  }
  return classes;
}

TEST(ColourGroups, AgreesWithStepByStepSaturationColouring) {
  // Few tiles and many transfers: dense conflicts, shared sources and
  // destinations, equal keys.
  for (std::uint32_t seed = 0; seed < 400; ++seed) {
    std::mt19937 random(seed);
    const auto tiles = 2 + random() % 12;
    std::vector<Transfer> transfers;
    const auto count = random() % 60;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto source = static_cast<std::uint16_t>(random() % tiles);
      const auto destination =
          static_cast<std::uint16_t>((source + 1 + random() % (tiles - 1)) % tiles);
      transfers.push_back({source, destination, TensorId{random() % 5},
                           static_cast<std::uint32_t>(4 * (1 + random() % 2))});
    }
    const auto groups = group_transfers(transfers);
    ASSERT_EQ(colour_groups(groups), reference_colouring(groups)) << "seed " << seed;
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

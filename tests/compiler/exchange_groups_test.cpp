/*
 * Checks how transfers are joined into pending groups and when two groups conflict.
 */
#include "zuv/compiler/exchange_groups.hpp"

#include <gtest/gtest.h>

namespace zuv::compiler {
namespace {

// The two 64-byte sends of tensor 1 from tile 0 merge, with destinations sorted and the repeated
// tile 2 kept once. The 32-byte send stays apart, and groups keep first-seen order.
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

}  // namespace
}  // namespace zuv::compiler

/*
 * Checks NameTable<int> as a string-keyed map. A thousand names go into a table made with size 10
 * and are each found with their value. A repeated insert returns false and keeps the first value,
 * and the empty string is an ordinary key.
 */
#include "zuv/elf/name_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv::elf {
namespace {

TEST(NameTable, FindsEveryNameOnceAndGrowsPastItsFirstSize) {
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back("f_" + std::to_string(i));
  NameTable<int> table(10);  // far too small: it grows
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(table.insert(names[i], i));
  for (int i = 0; i < 1000; ++i) {
    const int* found = table.find(names[i]);
    ASSERT_NE(found, nullptr) << names[i];
    EXPECT_EQ(*found, i);
  }
  // A duplicate key is refused, and the value stored first (7) stays in place.
  EXPECT_FALSE(table.insert("f_7", 99));
  EXPECT_EQ(*table.find("f_7"), 7);
  EXPECT_EQ(table.find("f_1000"), nullptr);
  EXPECT_EQ(table.find(""), nullptr);
  EXPECT_TRUE(table.insert("", -1));
  EXPECT_EQ(*table.find(""), -1);
}

}  // namespace
}  // namespace zuv::elf

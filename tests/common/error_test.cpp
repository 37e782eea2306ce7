/*
 * Checks that error_chain flattens a nested exception into its messages from the outermost context
 * down to the root cause, that error_causes drops only the outermost message, and that failed
 * allocations read as out of memory.
 */
#include "zuv/common/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>

#include "support/nested_error.hpp"

namespace zuv {
namespace {

TEST(ErrorChain, WalksNestedErrorsOutermostFirst) {
  const std::exception_ptr error =
      testing::nested_error(SystemError(ENOENT), {"read a.o", "outer"});
  EXPECT_EQ(error_chain(error),
            (std::vector<std::string>{"outer", "read a.o", "No such file or directory"}));
  EXPECT_EQ(error_causes(error),
            (std::vector<std::string>{"read a.o", "No such file or directory"}));
}

TEST(ErrorChain, AFailedAllocationReadsOutOfMemory) {
  const std::exception_ptr error = testing::nested_error(std::bad_alloc(), {"read a.o"});
  EXPECT_EQ(error_chain(error), (std::vector<std::string>{"read a.o", "out of memory"}));
  // std::bad_array_new_length derives from std::bad_alloc, so it reads the same way even when it
  // is not nested.
  EXPECT_EQ(error_chain(std::make_exception_ptr(std::bad_array_new_length())),
            (std::vector<std::string>{"out of memory"}));
}

}  // namespace
}  // namespace zuv

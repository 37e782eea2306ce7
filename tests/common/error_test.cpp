#include "zuv/common/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>

namespace zuv {
namespace {

TEST(ErrorChain, WalksNestedErrorsOutermostFirst) {
  std::exception_ptr error;
  try {
    try {
      try {
        throw_system_error(ENOENT);
      } catch (...) {
        std::throw_with_nested(ContextError("read a.o"));
      }
    } catch (...) {
      std::throw_with_nested(ContextError("outer"));
    }
  } catch (...) {
    error = std::current_exception();
  }
  EXPECT_EQ(error_chain(error),
            (std::vector<std::string>{"outer", "read a.o", "No such file or directory"}));
  EXPECT_EQ(error_causes(error),
            (std::vector<std::string>{"read a.o", "No such file or directory"}));
}

TEST(ErrorChain, AFailedAllocationReadsOutOfMemory) {
  std::exception_ptr error;
  try {
    try {
      throw std::bad_alloc();
    } catch (...) {
      std::throw_with_nested(ContextError("read a.o"));
    }
  } catch (...) {
    error = std::current_exception();
  }
  EXPECT_EQ(error_chain(error), (std::vector<std::string>{"read a.o", "out of memory"}));
  EXPECT_EQ(error_chain(std::make_exception_ptr(std::bad_array_new_length())),
            (std::vector<std::string>{"out of memory"}));
}

}  // namespace
}  // namespace zuv

#include "zuv/common/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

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

}  // namespace
}  // namespace zuv

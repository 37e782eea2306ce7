// The error report of a failed subcommand.
#include "zuv/cli/error_report.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/nested_error.hpp"
#include "zuv/common/error.hpp"

namespace zuv::cli {
namespace {

// A single cause prints unnumbered, and several are numbered from 0, right-aligned so that 9: and
// 10: end in the same column. A cause's further lines, empty ones included, are indented to start
// under its text. Invalid UTF-8 bytes become replacement characters.
TEST(ErrorReport, LaysOutCausesByCount) {
  struct Case {
    std::string message;
    std::vector<std::string> causes;
    std::string expected;
  };
  const Case cases[] = {
      {"object-inspect is not built yet", {}, "Error: object-inspect is not built yet\n"},
      {"read a.o",
       {"No such file or directory"},
       "Error: read a.o\n\nCaused by:\n    No such file or directory\n"},
      {"outer",
       {"middle", "inner", "root"},
       "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n    2: root\n"},
      {"two\nlines", {"first\nsecond"}, "Error: two\nlines\n\nCaused by:\n    first\n    second\n"},
      {"m",
       {"a\nb", "c\n\nd"},
       "Error: m\n\nCaused by:\n    0: a\n       b\n    1: c\n       \n       d\n"},
      {"read a\xFF.o", {"x\xC3"}, "Error: read a\xEF\xBF\xBD.o\n\nCaused by:\n    x\xEF\xBF\xBD\n"},
      {"m",
       {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       "Error: m\n\nCaused by:\n    0: 0\n    1: 1\n    2: 2\n    3: 3\n    4: 4\n    5: 5\n"
       "    6: 6\n    7: 7\n    8: 8\n    9: 9\n   10: 10\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_error_report(c.message, c.causes), c.expected);
}

TEST(ErrorReport, WalksTheNestedChainOutermostFirst) {
  // The last context in the list becomes the outermost message, so the report reads from it down
  // to the system error's text.
  const std::exception_ptr error =
      testing::nested_error(SystemError(ENOENT), {"read a.o", "link failed"});
  EXPECT_EQ(
      format_error_report(error),
      "Error: link failed\n\nCaused by:\n    0: read a.o\n    1: No such file or directory\n");
}

}  // namespace
}  // namespace zuv::cli

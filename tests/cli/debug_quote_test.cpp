#include "zuv/cli/debug_quote.hpp"

#include <gtest/gtest.h>

namespace zuv::cli {
namespace {

TEST(DebugQuote, EscapesWhatWouldHideOrBreakTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"t\tr\rn\n", R"("t\tr\rn\n")"},
      {std::string("nul\0!", 5), R"("nul\0!")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"'single' /slash/", R"("'single' /slash/")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xc2\x85 \xe2\x80\xae \xe2\x80\x8b \xef\xbb\xbf", R"("\u{85} \u{202e} \u{200b} \u{feff}")"},
      {"bad\xff\xc3", "\"bad\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(debug_quote(text), quoted) << text;
}

}  // namespace
}  // namespace zuv::cli

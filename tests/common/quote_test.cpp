#include "zuv/common/quote.hpp"

#include <gtest/gtest.h>

namespace zuv {
namespace {

TEST(Quote, DebugStyleEscapesWhatWouldHideOrBreakTheLine) {
  // Valid multibyte text passes unchanged. Each stray byte and each cut-off sequence becomes one
  // U+FFFD, and the x after an incomplete E2 82 is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"t\tr\rn\n", R"("t\tr\rn\n")"},
      {std::string("nul\0!", 5), R"("nul\0!")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"'single' /slash/", R"("'single' /slash/")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xc2\x85 \xe2\x80\xae \xe2\x80\x8b \xef\xbb\xbf", R"("\u{85} \u{202e} \u{200b} \u{feff}")"},
      {"bad\xff\xc3", "\"bad\xef\xbf\xbd\xef\xbf\xbd\""},
      {"cut\xe2\x82x", "\"cut\xef\xbf\xbdx\""},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(quote(text, QuoteStyle::Debug), quoted) << text;
  }
}

TEST(Quote, LogTextStyleEscapesOnlyAsciiControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"a \"b\"\n", R"("a \"b\"\n")"},
      {std::string("\0\x1b\x7f\\", 4), R"("\0\u{1b}\u{7f}\\")"},
      {"\xc2\x85 \xe2\x80\xae", "\"\xc2\x85 \xe2\x80\xae\""},
      {"a\xc3\x28", "\"a\xef\xbf\xbd(\""},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(quote(text, QuoteStyle::LogText), quoted) << text;
  }
}

TEST(Quote, JsonStylesEscapeWhatJsonAndScriptElementsRequire) {
  const std::string text =
      "q\"\\/\b\f\n\r\t" + std::string(1, '\0') + "\x1f\x7f <&> \xc3\xa9\xe2\x80\xae";
  EXPECT_EQ(quote(text, QuoteStyle::Json),
            "\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0000\\u001f\x7f <&> \xc3\xa9\xe2\x80\xae\"");
  EXPECT_EQ(
      quote(text, QuoteStyle::JsonInScript),
      "\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0000\\u001f\x7f \\u003c\\u0026\\u003e \xc3\xa9\xe2\x80\xae\"");
  std::string out = "x=";
  // append_quoted adds to the end of an existing string instead of returning a new one.
  append_quoted(out, "a", QuoteStyle::Json);
  EXPECT_EQ(out, "x=\"a\"");
}

}  // namespace
}  // namespace zuv

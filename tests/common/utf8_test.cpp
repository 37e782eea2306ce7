/*
 * Tests check_utf8, which reports only the first bad sequence, and to_utf8_lossy, which writes one
 * U+FFFD for each bad sequence. Also tests decode_utf8, which reads the character at an offset and
 * returns its code point, its byte width and whether it was cut off by the end.
 */
#include "zuv/common/utf8.hpp"

#include <gtest/gtest.h>

namespace zuv {
namespace {

struct Utf8Case {
  std::string bytes;
  std::string message;  // empty: valid
  std::string lossy;
};

TEST(Utf8, ReportsFirstBadSequenceAndReplacesEachOne) {
  // E2 82 followed by x is one two-byte bad sequence and gets one replacement. An encoded
  // surrogate (ED A0 80) and an overlong C0 80 are refused at their first byte, so each of their
  // bytes is replaced.
  const std::vector<Utf8Case> cases = {
      {"plain", "", "plain"},
      {"h\xC3\xA9", "", "h\xC3\xA9"},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2", "ab\xEF\xBF\xBD"},
      {"a\xE2\x82", "incomplete utf-8 byte sequence from index 1", "a\xEF\xBF\xBD"},
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0", "\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0", "\xEF\xBF\xBDx"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const auto error = check_utf8(c.bytes);
    EXPECT_EQ(error ? error->message() : "", c.message) << c.bytes;
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(Utf8, DecodesCodePointsAndBadSequences) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82x\xF0\x9F";
  const std::vector<std::pair<char32_t, std::size_t>> expected = {
      {0x41, 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F600, 4}, {0xFFFD, 2}, {0x78, 1}, {0xFFFD, 2}};
  std::vector<std::pair<char32_t, std::size_t>> decoded;
  // The width moves the offset on. A bad sequence gives U+FFFD with the width of its bad prefix,
  // so the loop steps past it.
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8(text, at);
    decoded.emplace_back(c.code_point, c.width);
    at += c.width;
  }
  EXPECT_EQ(decoded, expected);
  // The last two bytes, F0 9F, begin a four-byte character that the end cuts off, so they count as
  // incomplete. E2 82 followed by x at index 10 is invalid, not incomplete.
  EXPECT_TRUE(decode_utf8(text, text.size() - 2).incomplete);
  EXPECT_FALSE(decode_utf8(text, 10).incomplete);
}

}  // namespace
}  // namespace zuv

/*
 * Tests the value parsers, each of which returns a Parsed<T> holding either the parsed value or an
 * error message string. parse_u32 accepts decimal or 0x-prefixed hex, parse_symbol and
 * parse_named_path split at the first '=', and the 64-bit parsers are decimal only. Expected
 * messages come from the header's constants, so these tests pin down which failure each input
 * gives rather than the exact wording.
 */
#include "zuv/cli/command_line/values.hpp"

#include <gtest/gtest.h>

#include "zuv/cli/command_line/values.hpp"

namespace zuv::cli {
namespace {

// Gives "" when the parse succeeded, so an expected empty message in a case means success.
template <typename T>
std::string message_of(const Parsed<T>& parsed) {
  const auto* message = std::get_if<std::string>(&parsed);
  return message != nullptr ? *message : "";
}

// std::string copies let the header constants sit in Case fields and compare directly with
// message_of results.
const std::string kEmpty(kEmptyInteger);
const std::string kDigit(kInvalidDigit);
const std::string kLarge(kIntegerTooLarge);

// Only a lower-case "0x" prefix starts hex, though hex digits may be either case. A "+" may follow
// the prefix, and leading zeros beyond eight hex digits still fit. A bare "0x" is reported as
// empty. In "99999999999999999999x" the overflow is reported before the trailing letter.
TEST(ParseU32, ReadsDecimalOrLowerCaseHexWithOptionalPlus) {
  struct Case {
    std::string text;
    std::uint32_t value;
    std::string message;
  };
  const Case cases[] = {
      {"0x4c000", 0x4C000, ""},
      {"0x4C000", 0x4C000, ""},
      {"311296", 0x4C000, ""},
      {"+7", 7, ""},
      {"0x+7", 7, ""},
      {"0", 0, ""},
      {"4294967295", 0xFFFFFFFF, ""},
      {"0xffffffff", 0xFFFFFFFF, ""},
      {"0x00000000ffffffff", 0xFFFFFFFF, ""},
      {"0X10", 0, kDigit},
      {"-1", 0, kDigit},
      {"0x-1", 0, kDigit},
      {"1 2", 0, kDigit},
      {" 1", 0, kDigit},
      {"1_000", 0, kDigit},
      {"0x0x1", 0, kDigit},
      {"+", 0, kDigit},
      {"++1", 0, kDigit},
      {"", 0, kEmpty},
      {"0x", 0, kEmpty},
      {"4294967296", 0, kLarge},
      {"0x100000000", 0, kLarge},
      {"99999999999999999999x", 0, kLarge},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_u32(c.text);
    EXPECT_EQ(message_of(parsed), c.message) << "'" << c.text << "'";
    // The value is checked only for successful cases, because std::get on a message would throw.
    if (c.message.empty()) {
      EXPECT_EQ(std::get<std::uint32_t>(parsed), c.value) << c.text;
    }
  }
}

// The name is kept untrimmed, and everything after the first '=' goes to parse_u32, so "a=b=c"
// fails as an invalid digit.
TEST(ParseSymbol, SplitsAtFirstEqualsAndReadsValueWithParseU32) {
  EXPECT_EQ(std::get<SymbolPair>(parse_symbol("start=0x10")), (SymbolPair{"start", 16}));
  EXPECT_EQ(std::get<SymbolPair>(parse_symbol(" start=+5")), (SymbolPair{" start", 5}));
  const std::pair<const char*, std::string> failures[] = {
      {"=5", "symbol name is empty"},
      {"start", "expected NAME=VALUE"},
      {"", "expected NAME=VALUE"},
      {"start=", kEmpty},
      {"a=b=c", kDigit},
      {"a=5 ", kDigit},
      {"a=0x100000000", kLarge},
  };
  for (const auto& [text, message] : failures) {
    EXPECT_EQ(message_of(parse_symbol(text)), message) << text;
  }
}

// Only the first '=' splits, and the path keeps later '=' and spaces. An empty name or empty path
// gives the "non-empty" message, while text with no '=' gives the plain one.
TEST(ParseNamedPath, SplitsAtFirstEqualsAndKeepsTheRest) {
  EXPECT_EQ(std::get<NamedPath>(parse_named_path("in=data.bin")), (NamedPath{"in", "data.bin"}));
  EXPECT_EQ(std::get<NamedPath>(parse_named_path("in=a=b")), (NamedPath{"in", "a=b"}));
  EXPECT_EQ(std::get<NamedPath>(parse_named_path(" in= a")), (NamedPath{" in", " a"}));
  const std::pair<const char*, const char*> failures[] = {
      {"in=", "expected non-empty NAME=PATH"},
      {"=data.bin", "expected non-empty NAME=PATH"},
      {"=", "expected non-empty NAME=PATH"},
      {"data.bin", "expected NAME=PATH"},
  };
  for (const auto& [text, message] : failures) {
    EXPECT_EQ(message_of(parse_named_path(text)), message) << text;
  }
}

// Both limits of each range parse; one past them overflows. parse_u64 accepts neither a sign of
// "-", even on zero, nor hex.
TEST(DecimalIntegers, SignedAndUnsigned64BitLimits) {
  EXPECT_EQ(std::get<std::int64_t>(parse_i64("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(std::get<std::int64_t>(parse_i64("+9223372036854775807")), INT64_MAX);
  EXPECT_EQ(message_of(parse_i64("9223372036854775808")), kLarge);
  EXPECT_EQ(message_of(parse_i64("-9223372036854775809")), kIntegerTooSmall);
  EXPECT_EQ(message_of(parse_i64("-")), kDigit);
  EXPECT_EQ(message_of(parse_i64("--1")), kDigit);
  EXPECT_EQ(message_of(parse_i64("")), kEmpty);
  EXPECT_EQ(std::get<std::uint64_t>(parse_u64("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(message_of(parse_u64("18446744073709551616")), kLarge);
  EXPECT_EQ(message_of(parse_u64("-0")), kDigit);
  EXPECT_EQ(message_of(parse_u64("0x10")), kDigit);
}

}  // namespace
}  // namespace zuv::cli

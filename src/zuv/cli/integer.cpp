/*
 * Parses unsigned and signed integers by removing the sign and passing the digits to accumulate.
 * accumulate checks each digit against the radix and the caller's limit, and returns either the
 * value or one of the fixed messages. parse_i64 gives the negative side a limit one larger than
 * the positive side, and its own too-small message.
 */
#include "zuv/cli/integer.hpp"

#include <limits>

namespace zuv::cli {
namespace {

// Letters of either case map to 10 to 35 and are rejected when not below the radix, so 'g' is
// invalid in radix 16.
int digit_value(char c, unsigned radix) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'z') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') value = c - 'A' + 10;
  return value >= 0 && static_cast<unsigned>(value) < radix ? value : -1;
}

// Reads the digits left to right and stops at the first fault, so a bad digit
// after an overflow reports the overflow.
Parsed<std::uint64_t> accumulate(std::string_view digits, unsigned radix, std::uint64_t max,
                                 std::string_view overflow) {
  // Callers reject empty text first, so empty digits here mean a sign with nothing after it; "-"
  // and "+" give the invalid-digit message.
  if (digits.empty()) return std::string(kInvalidDigit);  // a sign alone
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = digit_value(c, radix);
    if (digit < 0) return std::string(kInvalidDigit);
    // value * radix + digit stays within max exactly when value <= (max - digit) / radix. With
    // radix 16, max 0xFF, value 0x10 and digit 0: 255 / 16 = 15 < 16, so the result is the
    // overflow message.
    if (value > (max - static_cast<std::uint64_t>(digit)) / radix) return std::string(overflow);
    value = value * radix + static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

Parsed<std::uint64_t> parse_unsigned(std::string_view text, unsigned radix, std::uint64_t max) {
  if (text.empty()) return std::string(kEmptyInteger);
  // Only one '+' is removed, so "++1" fails with an invalid digit.
  if (text.front() == '+') text.remove_prefix(1);
  return accumulate(text, radix, max, kIntegerTooLarge);
}

Parsed<std::uint64_t> parse_u64(std::string_view text) {
  return parse_unsigned(text, 10, std::numeric_limits<std::uint64_t>::max());
}

Parsed<std::int64_t> parse_i64(std::string_view text) {
  if (text.empty()) return std::string(kEmptyInteger);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (text.front() == '-') {
    // The magnitude may reach one more than the largest positive value.
    auto magnitude = accumulate(text.substr(1), 10, kMax + 1, kIntegerTooSmall);
    if (auto* message = std::get_if<std::string>(&magnitude)) return std::move(*message);
    // The unsigned subtraction wraps to two's complement, and C++20 converts it modulo 2^64. A
    // magnitude of 5 gives 2^64 - 5, which is -5, and 2^63 gives the minimum int64.
    return static_cast<std::int64_t>(0 - std::get<std::uint64_t>(magnitude));
  }
  if (text.front() == '+') text.remove_prefix(1);
  auto value = accumulate(text, 10, kMax, kIntegerTooLarge);
  if (auto* message = std::get_if<std::string>(&value)) return std::move(*message);
  return static_cast<std::int64_t>(std::get<std::uint64_t>(value));
}

}  // namespace zuv::cli

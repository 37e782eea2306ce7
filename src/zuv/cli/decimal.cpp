/*
 * Reads unsigned decimal text against a limit the caller gives, and reports faults as DecimalError
 * values that decimal_error_message turns into fixed messages.
 */
#include "zuv/cli/decimal.hpp"

namespace zuv::cli {

std::string_view decimal_error_message(DecimalError error) {
  switch (error) {
    case DecimalError::Empty:
      return "cannot parse integer from empty string";
    case DecimalError::InvalidDigit:
      return "invalid digit found in string";
    case DecimalError::TooLarge:
      // TooLarge breaks out of the switch, so the message after it also covers any value outside
      // the enum.
      break;
  }
  return "number too large to fit in target type";
}

std::variant<std::uint64_t, DecimalError> parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) return DecimalError::Empty;
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return DecimalError::InvalidDigit;  // a lone sign
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return DecimalError::InvalidDigit;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit stays within max exactly when value <= (max - digit) / 10; the digit >
    // max test keeps max - digit from wrapping. With max 255, value 25 and digit 6: (255 - 6) / 10
    // = 24 < 25, so the result is TooLarge.
    if (digit > max || value > (max - digit) / 10) return DecimalError::TooLarge;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace zuv::cli

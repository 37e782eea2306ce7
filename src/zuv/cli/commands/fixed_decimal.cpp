#include "zuv/cli/commands/fixed_decimal.hpp"

#include <charconv>
#include <cmath>

namespace zuv::cli {

std::string format_nine_decimals(float value) {
  if (std::isnan(value)) return "NaN";
  // std::to_chars with a precision rounds the exact binary value to nearest,
  // ties to even, and keeps the sign of negative zero. The largest float has
  // 39 integer digits.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 9);
  return std::string(buffer, result.ptr);
}

}  // namespace zuv::cli

#pragma once
// Integers as the front end reads them from text (command-line values, the
// host manifest): an optional leading "+" and digits only. Failures carry one
// of the integer-parse messages below.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace zuv::cli {

inline constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
inline constexpr std::string_view kInvalidDigit = "invalid digit found in string";
inline constexpr std::string_view kIntegerTooLarge = "number too large to fit in target type";
inline constexpr std::string_view kIntegerTooSmall = "number too small to fit in target type";

// The value, or the failure message.
template <typename T>
using Parsed = std::variant<T, std::string>;

// An unsigned number in `radix` (10 or 16) that must not exceed `max`.
Parsed<std::uint64_t> parse_unsigned(std::string_view text, unsigned radix, std::uint64_t max);

// A decimal unsigned 64-bit number (the size arguments).
Parsed<std::uint64_t> parse_u64(std::string_view text);

// A decimal signed 64-bit number: an optional "+" or "-", then digits.
Parsed<std::int64_t> parse_i64(std::string_view text);

}  // namespace zuv::cli

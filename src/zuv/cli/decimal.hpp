#pragma once
// Unsigned decimal numbers as the front end reads them from text (size
// arguments, host manifests): an optional leading "+" and digits only.
#include <cstdint>
#include <string_view>
#include <variant>

namespace zuv::cli {

enum class DecimalError { Empty, InvalidDigit, TooLarge };

// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
std::string_view decimal_error_message(DecimalError error);

// The value of `text`, at most `max`. Characters are taken left to right and
// the first fault found decides the error: "12x99999999999" has an invalid
// digit, "99999999999x" (for a u32) is too large.
std::variant<std::uint64_t, DecimalError> parse_decimal(std::string_view text, std::uint64_t max);

}  // namespace zuv::cli

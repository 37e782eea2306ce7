/*
 * Turns command-line text into integers and structured values, and converts the text typed for an
 * argument into its field's value or throws UsageError. The integer readers share accumulate,
 * which reads digits in a radix and checks each step against a maximum chosen by the caller.
 * parse_i64, parse_u32 and the to_* converters are built on top of it. A failure travels as the
 * string side of Parsed until value_or_reject turns it into a UsageError that quotes the text and
 * the argument's display form.
 */
#include "zuv/cli/command_line/values.hpp"

#include <fmt/format.h>

#include <limits>

#include "zuv/cli/command_line/usage_error.hpp"
#include "zuv/common/utf8.hpp"

namespace zuv::cli {

// --- Integers ---

namespace {

// Letters count in either case. A digit at or above the radix, or any other character, gives -1:
// in radix 16 'F' is 15, while 'g' would be 16 and is rejected.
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
  if (digits.empty()) return std::string(kInvalidDigit);  // a sign alone
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = digit_value(c, radix);
    if (digit < 0) return std::string(kInvalidDigit);
    // This tests for overflow before multiplying: value*radix+digit stays within max exactly when
    // value <= (max-digit)/radix under integer division. With max 255 and value 25, digit 5 passes
    // because (250)/10 = 25 and yields 255, while digit 6 fails because (249)/10 = 24.
    if (value > (max - static_cast<std::uint64_t>(digit)) / radix) return std::string(overflow);
    value = value * radix + static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

Parsed<std::uint64_t> parse_unsigned(std::string_view text, unsigned radix, std::uint64_t max) {
  // Only one leading '+' is dropped, so "++5" fails on the second '+' as an invalid digit. A lone
  // "+" reaches accumulate empty and reports an invalid digit, not an empty string.
  if (text.empty()) return std::string(kEmptyInteger);
  if (text.front() == '+') text.remove_prefix(1);
  return accumulate(text, radix, max, kIntegerTooLarge);
}

Parsed<std::uint64_t> parse_u64(std::string_view text) {
  return parse_unsigned(text, 10, std::numeric_limits<std::uint64_t>::max());
}

Parsed<std::int64_t> parse_i64(std::string_view text) {
  if (text.empty()) return std::string(kEmptyInteger);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Only one sign is stripped, so "-+5" fails as an invalid digit.
  if (text.front() == '-') {
    // The magnitude may reach one more than the largest positive value.
    auto magnitude = accumulate(text.substr(1), 10, kMax + 1, kIntegerTooSmall);
    if (auto* message = std::get_if<std::string>(&magnitude)) return std::move(*message);
    // 0 - magnitude wraps modulo 2^64, and the cast to int64 takes that bit pattern modulo 2^64. A
    // magnitude of 9223372036854775808 therefore becomes the smallest int64.
    return static_cast<std::int64_t>(0 - std::get<std::uint64_t>(magnitude));
  }
  if (text.front() == '+') text.remove_prefix(1);
  auto value = accumulate(text, 10, kMax, kIntegerTooLarge);
  if (auto* message = std::get_if<std::string>(&value)) return std::move(*message);
  return static_cast<std::int64_t>(std::get<std::uint64_t>(value));
}

// --- Value parsers ---

Parsed<std::uint32_t> parse_u32(std::string_view text) {
  // The cap is passed to accumulate as a 64-bit maximum, so "0x100000000" fails with the too-large
  // message.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Only a lower-case "0x" selects hexadecimal; "0X10" is a bad decimal.
  const bool hex = text.starts_with("0x");
  // The hex digits still go through parse_unsigned, so "0x+10" is read as 16 and a bare "0x" fails
  // as an empty integer.
  auto value = hex ? parse_unsigned(text.substr(2), 16, kMax) : parse_unsigned(text, 10, kMax);
  if (auto* message = std::get_if<std::string>(&value)) return std::move(*message);
  return static_cast<std::uint32_t>(std::get<std::uint64_t>(value));
}

Parsed<SymbolPair> parse_symbol(std::string_view text) {
  const auto equals = text.find('=');
  // The text is split at the first '='. In "a=b=1" the value "b=1" then fails as a u32, and "a="
  // fails as an empty integer.
  if (equals == std::string_view::npos) return std::string("expected NAME=VALUE");
  if (equals == 0) return std::string("symbol name is empty");
  auto value = parse_u32(text.substr(equals + 1));
  if (auto* message = std::get_if<std::string>(&value)) return std::move(*message);
  return SymbolPair{std::string(text.substr(0, equals)), std::get<std::uint32_t>(value)};
}

Parsed<NamedPath> parse_named_path(std::string_view text) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) return std::string("expected NAME=PATH");
  // This also splits at the first '=', so any later '=' signs stay in the path.
  if (equals == 0 || equals + 1 == text.size()) return std::string("expected non-empty NAME=PATH");
  return NamedPath{std::string(text.substr(0, equals)), Path(text.substr(equals + 1))};
}

// --- Argument values ---

namespace {

// The message quotes the typed text (converted to UTF-8 lossily), the argument's display() form
// and the reason from the value parser.
[[noreturn]] void reject(const std::string& text, const ArgumentSpec& spec,
                         std::string_view reason) {
  throw UsageError(
      fmt::format("invalid value '{}' for '{}': {}", to_utf8_lossy(text), spec.display(), reason));
}

template <typename T>
T value_or_reject(Parsed<T> parsed, const std::string& text, const ArgumentSpec& spec) {
  if (auto* message = std::get_if<std::string>(&parsed)) reject(text, spec, *message);
  return std::move(std::get<T>(parsed));
}

// Read as a signed 64-bit number, then checked against the field's range.
std::uint64_t to_ranged(const std::string& text, const ArgumentSpec& spec, std::uint64_t max) {
  // The text is read as signed so that "-1" reports "-1 is not in 0..=65535" rather than an
  // invalid digit. Text beyond the int64 range fails with the parser's too-small or too-large
  // message instead.
  const std::int64_t value = value_or_reject(parse_i64(text), text, spec);
  if (value < 0 || static_cast<std::uint64_t>(value) > max) {
    reject(text, spec, fmt::format("{} is not in 0..={}", value, max));
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace

Path to_path(const std::string& text, const ArgumentSpec& spec) {
  // An empty path is reported as a missing value, not an invalid one.
  if (text.empty()) throw UsageError(missing_value(spec.display()));
  return text;
}

std::string to_text(const std::string& text, const ArgumentSpec&) {
  // A true result from check_utf8 rejects the text with a reason that names neither the value nor
  // the argument.
  if (check_utf8(text)) throw UsageError(std::string(kInvalidUtf8Argument));
  return text;
}

std::uint16_t to_u16(const std::string& text, const ArgumentSpec& spec) {
  // The cast loses nothing, because to_ranged has already capped the value at 65535.
  return static_cast<std::uint16_t>(
      to_ranged(text, spec, std::numeric_limits<std::uint16_t>::max()));
}

std::uint32_t to_u32(const std::string& text, const ArgumentSpec& spec) {
  return static_cast<std::uint32_t>(
      to_ranged(text, spec, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t to_size(const std::string& text, const ArgumentSpec& spec) {
  // Sizes are decimal only and may use the full 64-bit range; a '-' fails as an invalid digit.
  return value_or_reject(parse_u64(text), text, spec);
}

std::uint32_t to_address(const std::string& text, const ArgumentSpec& spec) {
  // Addresses accept the "0x" form, unlike to_u32, which reads decimal through parse_i64.
  return value_or_reject(parse_u32(text), text, spec);
}

SymbolPair to_symbol(const std::string& text, const ArgumentSpec& spec) {
  // The name is text; the value part is checked by parse_symbol.
  if (check_utf8(text)) throw UsageError(std::string(kInvalidUtf8Argument));
  return value_or_reject(parse_symbol(text), text, spec);
}

NamedPath to_named_path(const std::string& text, const ArgumentSpec& spec) {
  NamedPath named = value_or_reject(parse_named_path(text), text, spec);
  // Only the name is checked for UTF-8 here; the path part is kept as typed.
  if (check_utf8(named.name)) throw UsageError(std::string(kInvalidUtf8Argument));
  return named;
}

}  // namespace zuv::cli

#pragma once
// Text turned into values: integers as the front end reads them (command-line
// values and the host manifest), the value parsers of the arguments that are
// not plain numbers, paths or text, and the conversion of the text typed for
// an argument into its field's value.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "zuv/cli/command_line/argument_spec.hpp"
#include "zuv/cli/command_line/command.hpp"

namespace zuv::cli {

// --- Integers: an optional leading "+" and digits only ---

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

// --- Value parsers: the value, or the failure message ---

// A u32 in decimal, or in hexadecimal after a lower-case "0x".
Parsed<std::uint32_t> parse_u32(std::string_view text);
// NAME=VALUE, the value read by parse_u32.
Parsed<SymbolPair> parse_symbol(std::string_view text);
// NAME=PATH, both non-empty.
Parsed<NamedPath> parse_named_path(std::string_view text);

// --- Argument values: the field's value, or a usage error that names the
// value and the argument ---

Path to_path(const std::string& text, const ArgumentSpec& spec);         // non-empty
std::string to_text(const std::string& text, const ArgumentSpec& spec);  // valid UTF-8
std::uint16_t to_u16(const std::string& text, const ArgumentSpec& spec);
std::uint32_t to_u32(const std::string& text, const ArgumentSpec& spec);
std::uint64_t to_size(const std::string& text, const ArgumentSpec& spec);
std::uint32_t to_address(const std::string& text, const ArgumentSpec& spec);  // parse_u32
SymbolPair to_symbol(const std::string& text, const ArgumentSpec& spec);
NamedPath to_named_path(const std::string& text, const ArgumentSpec& spec);

// The reason of an invalid UTF-8 text argument.
inline constexpr std::string_view kInvalidUtf8Argument =
    "invalid UTF-8 was detected in one or more arguments";

}  // namespace zuv::cli

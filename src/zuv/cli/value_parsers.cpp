/*
 * Parses argument values that need more than a plain conversion, each into a Parsed that holds
 * either the value or the failure message. parse_symbol hands its value text to parse_u32, so both
 * accept the same numbers. Digits and the range check are left to parse_unsigned, with the u32
 * maximum as the bound.
 */
#include "zuv/cli/value_parsers.hpp"

#include <limits>

namespace zuv::cli {

Parsed<std::uint32_t> parse_u32(std::string_view text) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Only a lower-case "0x" selects hexadecimal; "0X10" is a bad decimal.
  const bool hex = text.starts_with("0x");
  // "0x1f" hands "1f" to base 16 and gives 31; "31" is read in base 10. A bare "0x" hands on empty
  // text.
  auto value = hex ? parse_unsigned(text.substr(2), 16, kMax) : parse_unsigned(text, 10, kMax);
  if (auto* message = std::get_if<std::string>(&value)) return std::move(*message);
  return static_cast<std::uint32_t>(std::get<std::uint64_t>(value));
}

Parsed<SymbolPair> parse_symbol(std::string_view text) {
  // find takes the first '=', so "A=B=1" has the name "A" and hands "B=1" to parse_u32.
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) return std::string("expected NAME=VALUE");
  if (equals == 0) return std::string("symbol name is empty");
  auto value = parse_u32(text.substr(equals + 1));
  if (auto* message = std::get_if<std::string>(&value)) return std::move(*message);
  return SymbolPair{std::string(text.substr(0, equals)), std::get<std::uint32_t>(value)};
}

Parsed<NamedPath> parse_named_path(std::string_view text) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) return std::string("expected NAME=PATH");
  // "=x" and "x=" both fail here; "a==b" passes with name "a" and path "=b".
  if (equals == 0 || equals + 1 == text.size()) return std::string("expected non-empty NAME=PATH");
  return NamedPath{std::string(text.substr(0, equals)), Path(text.substr(equals + 1))};
}

}  // namespace zuv::cli

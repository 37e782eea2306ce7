/*
 * Turns one argument's text into a typed field value and throws UsageError on anything it rejects.
 * Number syntax is left to the value parsers, whose Parsed result holds either the value or a
 * reason string. value_or_reject turns a reason into the shared message, which quotes the text and
 * the argument's display form. The 16- and 32-bit fields are first read as signed 64-bit numbers
 * and then range-checked here, while to_size and to_address rely on their own parsers alone.
 */
#include "zuv/cli/argument_values.hpp"

#include <fmt/format.h>

#include <limits>

#include "zuv/cli/usage_error.hpp"
#include "zuv/cli/value_parsers.hpp"
#include "zuv/common/utf8.hpp"

namespace zuv::cli {
namespace {

[[noreturn]] void reject(const std::string& text, const ArgumentSpec& spec,
                         std::string_view reason) {
  // The text goes through to_utf8_lossy because a path or other argument may hold bytes that are
  // not valid UTF-8.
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
  const std::int64_t value = value_or_reject(parse_i64(text), text, spec);
  // For to_u16, if parse_i64 yields 70000, that exceeds 65535 and the reason reads "70000 is not
  // in 0..=65535"; a parsed -1 fails the sign test the same way.
  if (value < 0 || static_cast<std::uint64_t>(value) > max) {
    reject(text, spec, fmt::format("{} is not in 0..={}", value, max));
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace

Path to_path(const std::string& text, const ArgumentSpec& spec) {
  if (text.empty()) throw UsageError(missing_value(spec.display()));
  return text;
}

std::string to_text(const std::string& text, const ArgumentSpec&) {
  // A truthy result from check_utf8 rejects the text with a fixed message that does not name the
  // argument.
  if (check_utf8(text)) throw UsageError(std::string(kInvalidUtf8Argument));
  return text;
}

std::uint16_t to_u16(const std::string& text, const ArgumentSpec& spec) {
  return static_cast<std::uint16_t>(
      to_ranged(text, spec, std::numeric_limits<std::uint16_t>::max()));
}

std::uint32_t to_u32(const std::string& text, const ArgumentSpec& spec) {
  return static_cast<std::uint32_t>(
      to_ranged(text, spec, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t to_size(const std::string& text, const ArgumentSpec& spec) {
  return value_or_reject(parse_u64(text), text, spec);
}

std::uint32_t to_address(const std::string& text, const ArgumentSpec& spec) {
  return value_or_reject(parse_u32(text), text, spec);
}

SymbolPair to_symbol(const std::string& text, const ArgumentSpec& spec) {
  // The name is text; the value part is checked by parse_symbol.
  if (check_utf8(text)) throw UsageError(std::string(kInvalidUtf8Argument));
  return value_or_reject(parse_symbol(text), text, spec);
}

NamedPath to_named_path(const std::string& text, const ArgumentSpec& spec) {
  NamedPath named = value_or_reject(parse_named_path(text), text, spec);
  if (check_utf8(named.name)) throw UsageError(std::string(kInvalidUtf8Argument));
  return named;
}

}  // namespace zuv::cli

#pragma once
// Converts the text typed for an argument into its field's value, or fails
// with a usage error that names the value and the argument.
#include <cstdint>
#include <string>

#include "zuv/cli/argument_spec.hpp"
#include "zuv/cli/command.hpp"

namespace zuv::cli {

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

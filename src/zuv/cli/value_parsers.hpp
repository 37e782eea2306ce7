#pragma once
// The value parsers of the arguments that are not plain numbers, paths or
// text: the value, or the failure message.
#include <cstdint>
#include <string_view>

#include "zuv/cli/command.hpp"
#include "zuv/cli/integer.hpp"

namespace zuv::cli {

// A u32 in decimal, or in hexadecimal after a lower-case "0x".
Parsed<std::uint32_t> parse_u32(std::string_view text);
// NAME=VALUE, the value read by parse_u32.
Parsed<SymbolPair> parse_symbol(std::string_view text);
// NAME=PATH, both non-empty.
Parsed<NamedPath> parse_named_path(std::string_view text);

}  // namespace zuv::cli

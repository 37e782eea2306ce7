#pragma once
// The command line: parses it into Arguments against the command table, or
// writes a usage error, help or version text and says how to exit.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zuv/cli/command.hpp"
#include "zuv/cli/context.hpp"
#include "zuv/cli/integer.hpp"

namespace zuv::cli {

// Parsing ended without a command to run: the status to exit with, after the
// text has been written to the stream the rules call for (requested help and
// version on `out`, usage errors and the help of a bare invocation on `err`).
struct ParseExit {
  int status = 0;
};

// `args` holds the arguments after the program name.
std::variant<Arguments, ParseExit> parse_command_line(const std::vector<std::string>& args,
                                                      const Environment& env, std::ostream& out,
                                                      std::ostream& err);

// Value parsers: the value, or the failure message.
// A u32 in decimal, or in hexadecimal after a lower-case "0x".
Parsed<std::uint32_t> parse_u32(std::string_view text);
// NAME=VALUE, the value read by parse_u32.
Parsed<SymbolPair> parse_symbol(std::string_view text);
// NAME=PATH, both non-empty.
Parsed<NamedPath> parse_named_path(std::string_view text);

}  // namespace zuv::cli

#pragma once
// The command table: parses the command line into Arguments, or reports a
// usage error, help or version text.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zuv/cli/command.hpp"
#include "zuv/cli/context.hpp"

namespace zuv::cli {

// Parsing ended without a command to run: the status to exit with, after the
// text has been written to the stream the rules call for.
struct ParseExit {
  int status = 0;
};

std::variant<Arguments, ParseExit> parse_command_line(const std::vector<std::string>& args,
                                                      const Environment& env, std::ostream& out,
                                                      std::ostream& err);

// Value parsers: the value, or the failure message.
std::variant<std::uint32_t, std::string> parse_u32(std::string_view text);
std::variant<SymbolPair, std::string> parse_symbol(std::string_view text);
std::variant<NamedPath, std::string> parse_named_path(std::string_view text);

}  // namespace zuv::cli

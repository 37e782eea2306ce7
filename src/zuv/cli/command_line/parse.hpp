#pragma once
// The command line: parses it into Arguments against the command table, or
// writes a usage error, help or version text and says how to exit.
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "zuv/cli/command_line/command.hpp"
#include "zuv/cli/context.hpp"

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

}  // namespace zuv::cli

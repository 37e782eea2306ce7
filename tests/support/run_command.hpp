#pragma once
// Runs one subcommand's own code in-process, without the front end around
// it (no parsing, logger or error report), with an empty environment.
#include <ostream>
#include <sstream>
#include <string>

#include "zuv/cli/commands/commands.hpp"

namespace zuv::testing {

// Writes what the subcommand prints to `out`, which keeps what came before a failure.
template <typename Args>
void run_command(const Args& args, std::ostream& out) {
  const cli::Environment env;
  cli::Context context{out, env};
  cli::run(args, context);
}

// What the subcommand printed.
template <typename Args>
std::string run_command(const Args& args) {
  std::ostringstream out;
  run_command(args, out);
  return out.str();
}

}  // namespace zuv::testing

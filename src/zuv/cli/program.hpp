#pragma once
// The front end's one entry: runs one invocation against the given arguments,
// environment and streams, and returns the exit status. main() calls it with
// the process's own; tests call it in-process.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "zuv/cli/command_line/command.hpp"
#include "zuv/cli/context.hpp"
#include "zuv/common/log.hpp"

namespace zuv::cli {

struct Invocation {
  std::vector<std::string> args;  // args[0] is the program name
  Environment env;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  log::Clock clock;                      // system clock when empty
  driver::Platform* platform = nullptr;  // the card's seam for device subcommands
};

int run_program(const Invocation& invocation);

// The same flow with another way of running the parsed subcommand (the
// flow's own tests); run_program(invocation) dispatches to the subcommands.
using CommandRunner = std::function<void(const Arguments&, Context&)>;
int run_program(const Invocation& invocation, const CommandRunner& runner);

}  // namespace zuv::cli

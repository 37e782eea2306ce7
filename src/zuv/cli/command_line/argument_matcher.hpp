#pragma once
// Reads command-line tokens front to back, in one pass: first the program's
// own options, then, after the subcommand name, the subcommand's arguments.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "zuv/cli/command_line/argument_spec.hpp"

namespace zuv::cli {

// The tokens not read yet, front first. Reading a flag cluster such as "-hx"
// puts its remainder "-x" back in front.
using Tokens = std::deque<std::string>;

struct ProgramOptions {
  bool help = false;                      // "-h" or "--help"
  bool version = false;                   // "-V" or "--version"
  std::optional<std::string> unexpected;  // the first other option
};

// Reads the options before the subcommand name and leaves the name in front.
// "--" there is a usage error at once.
ProgramOptions read_program_options(Tokens& tokens);

struct MatchedArguments {
  std::vector<ArgumentTexts> values;        // per argument, in command-line order
  bool help = false;                        // "-h" or "--help" was given
  std::optional<std::string> unexpected{};  // the first token no argument takes
};

// Matches the tokens after a subcommand name. An option's value is the next
// token whatever it looks like; an option without one, and a value after
// "--" that no positional takes, are usage errors at once. Other misfits are
// left to the caller, for whom a help request comes first.
MatchedArguments match_arguments(const SubcommandSpec& spec, Tokens tokens);

}  // namespace zuv::cli

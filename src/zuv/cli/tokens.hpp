#pragma once
// The tokens of a command line, prepared for the argument matcher.
#include <cstddef>
#include <string>
#include <vector>

#include "zuv/cli/argument_spec.hpp"

namespace zuv::cli {

struct PreparedLine {
  std::vector<std::string> tokens;
  std::vector<std::string> trailing;  // after "--", for a subcommand that takes them
};

// Where the subcommand name stands: the first token that is not an option.
// Throws UsageError when "--" comes before any subcommand.
std::size_t find_subcommand(const std::vector<std::string>& args);

// Rewrites the tokens of a subcommand so that the matcher reads them as the
// table means:
// - "--name=" carries an empty value (CLI11 would take the next token);
// - "-o=PATH" gives PATH;
// - an option's value is never taken for anything else, whatever it looks like,
//   and an option without one is a usage error;
// - after "--" every token is a positional value: the trailing argument's when
//   the subcommand has one, otherwise the positionals', and a value that no
//   positional can take is a usage error.
PreparedLine prepare_tokens(const std::vector<std::string>& args, std::size_t command_at,
                            const SubcommandSpec& spec);

bool looks_like_option(std::string_view token);

}  // namespace zuv::cli

#pragma once
// The command table: every subcommand with its arguments, in the fixed order
// of the Command variants, and how its fields are read.
#include <string_view>
#include <vector>

#include "zuv/cli/argument_reader.hpp"
#include "zuv/cli/argument_spec.hpp"
#include "zuv/cli/command.hpp"

namespace zuv::cli {

struct CommandEntry {
  SubcommandSpec spec;
  Command (*build)(const ArgumentReader& reader);
};

const std::vector<CommandEntry>& command_table();

// The entry of a subcommand name, or null.
const CommandEntry* find_command(std::string_view name);

}  // namespace zuv::cli

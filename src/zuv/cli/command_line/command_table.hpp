#pragma once
// The command table: every subcommand with its arguments, in the order help
// lists them, and how the texts of its arguments become its Command.
#include <functional>
#include <string_view>
#include <vector>

#include "zuv/cli/command_line/argument_spec.hpp"
#include "zuv/cli/command_line/command.hpp"

namespace zuv::cli {

struct CommandEntry {
  SubcommandSpec spec{};
  // Reads every argument's texts (one entry per argument of spec, in its
  // order) into the fields; a value its parser rejects throws UsageError.
  std::function<Command(const std::vector<ArgumentTexts>& texts)> build{};
};

const std::vector<CommandEntry>& command_table();

// The entry of a subcommand name, or null.
const CommandEntry* find_command(std::string_view name);

}  // namespace zuv::cli

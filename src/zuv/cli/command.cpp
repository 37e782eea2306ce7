#include "zuv/cli/command.hpp"

#include "zuv/cli/command_table.hpp"

namespace zuv::cli {

// The table lists the subcommands in the order of the variants.
std::string_view command_name(const Command& command) {
  return command_table()[command.index()].spec.name;
}

}  // namespace zuv::cli

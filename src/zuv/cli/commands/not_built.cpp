/*
 * Ends a command that has no implementation with a CommandError naming it.
 */
#include <fmt/format.h>

#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void not_built(std::string_view name) {
  throw CommandError(fmt::format("{} is not built yet", name));
}

}  // namespace zuv::cli

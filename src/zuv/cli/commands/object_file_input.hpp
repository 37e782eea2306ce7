#pragma once
// Reads an input file of the object subcommands whole, with the context
// "read {path}" around the system's error.
#include <cstdint>
#include <vector>

#include "zuv/cli/command_line/command.hpp"

namespace zuv::cli {

std::vector<std::uint8_t> read_object_file(const Path& path);

}  // namespace zuv::cli

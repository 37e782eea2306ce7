#pragma once
// Files of the package subcommands: inputs are opened through
// zuv/common/file_descriptor.hpp, whole files read and written through
// zuv/common/file_io.hpp. Every failure is the operating system's own error
// (SystemError), without the path.
#include <fstream>

#include "zuv/cli/command.hpp"
#include "zuv/common/file_descriptor.hpp"

namespace zuv::cli {

// The file created for writing, or emptied when it exists.
std::ofstream create_output_file(const Path& path);

}  // namespace zuv::cli

#pragma once
// File access of the package subcommands. Every failure is the operating
// system's own error (SystemError), without the path.
#include <cstdint>
#include <fstream>
#include <span>
#include <vector>

#include "zuv/cli/command.hpp"

namespace zuv::cli {

// The whole file; memory that cannot be had fails like a read.
std::vector<std::uint8_t> read_whole_file(const Path& path);

// The file opened for reading (binary).
std::ifstream open_for_reading(const Path& path);

// The file created for writing, or emptied when it exists.
std::ofstream create_output_file(const Path& path);

// Creates or empties the file and writes the bytes; a failed write, flush or
// close is an error.
void write_whole_file(const Path& path, std::span<const std::uint8_t> bytes);

}  // namespace zuv::cli

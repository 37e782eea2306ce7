#pragma once
// The working directory of the command-line target: the input files its runs
// can name and a directory of per-tile ELF files. Arguments name them as
// plain file names.
#include <string>
#include <vector>

#include "seed_inputs.hpp"

namespace zuv::fuzz {

struct NamedFile {
  std::string name;
  Bytes bytes;
};

// Files directly in the working directory, restored before every run.
std::vector<NamedFile> command_line_files();

// The per-tile ELF directory ("t_{}.elf" for every tile of the r480 model);
// no run can write into it.
inline constexpr const char* kTileDirectory = "tiles";
std::vector<NamedFile> tile_directory_files();

// Command lines of the seeds, one argument per line; a line "$NAME=VALUE"
// sets an environment variable instead.
std::vector<Seed> command_line_seeds();

// Every subcommand and option name, the file names above and the names
// inside the files, each on a line of its own.
std::vector<std::string> command_line_dictionary();

}  // namespace zuv::fuzz

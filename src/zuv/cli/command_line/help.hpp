#pragma once
// Help and usage text, generated from the command table.
#include <string>

#include "zuv/cli/command_line/argument_spec.hpp"

namespace zuv::cli {

inline constexpr const char* kProgramName = "zuv-cli";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kAbout = "Independent Tarnwell ZUV compiler and runtime";

// The arguments of the parser's own "help" subcommand.
const SubcommandSpec& help_command_spec();

// "zuv-cli <COMMAND>" and the top-level help text.
std::string top_usage();
std::string top_help();

// "zuv-cli object-link [OPTIONS] --output <OUTPUT> ..." and the help of a subcommand.
std::string subcommand_usage(const SubcommandSpec& spec);
std::string subcommand_help(const SubcommandSpec& spec);

}  // namespace zuv::cli

#pragma once
// Runs the built zuv-cli executable as a child process, for what only the
// real process shows (file descriptors shared with the tools it starts).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/run_cli.hpp"

namespace zuv::testing {

// The build directory's zuv-cli: $ZUV_BINARY_DIR/zuv-cli, or found from the
// running test's place in the build tree (tests/<suite>/).
std::string zuv_binary();

// The example-input writer built beside it: examples/zuv-example-inputs.
std::string example_inputs_binary();

// Writes the example inputs into `dir` with that writer, its standard output
// dropped; returns the shell's exit status.
int write_example_inputs(const std::string& dir);

// Runs `program <args...>` with exactly the environment given ("NAME=value"
// entries), standard output and error captured through files, and its address
// space limited to that many bytes when a limit is given. The status is the
// exit status, or 128 plus the number of the signal that ended it.
CliResult run_executable(const std::string& program, std::vector<std::string> args,
                         std::vector<std::string> env,
                         std::optional<std::uint64_t> address_space_limit = std::nullopt);

// run_executable of this build's zuv-cli.
CliResult run_binary(std::vector<std::string> args, std::vector<std::string> env);

// Runs a command line with /bin/sh and returns its standard output.
std::string run_shell(const std::string& command);

}  // namespace zuv::testing

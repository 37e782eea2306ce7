#pragma once
// Runs the whole front end in-process and captures what it writes.
#include <string>
#include <vector>

#include "zuv/cli/program.hpp"

namespace zuv::testing {

struct CliResult {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs `zuv-cli <args...>` with the environment given (NO_COLOR is added
// unless present, and a fixed clock is used), and returns status and streams.
CliResult run_cli(std::vector<std::string> args, cli::Environment env = {},
                  driver::Platform* platform = nullptr);

// The result lines of a run's standard output: every line that is not a log line.
std::vector<std::string> result_lines(const std::string& out);

// The text log line of an INFO event without fields inside the span of the
// subcommand, as run_cli writes it (fixed clock, no colour), line break included.
std::string info_line(const std::string& command, const std::string& message);

}  // namespace zuv::testing

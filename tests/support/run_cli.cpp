/*
 * Runs the command-line program in-process with string streams and a clock fixed at the epoch. The
 * fixed clock lets result_lines drop log lines by their timestamp prefix and lets info_line build
 * the expected text exactly.
 */
#include "support/run_cli.hpp"

#include <sstream>

namespace zuv::testing {

CliResult run_cli(std::vector<std::string> args, cli::Environment env, driver::Platform* platform) {
  std::ostringstream out;
  std::ostringstream err;
  // NO_COLOR keeps colour codes out of the captured text.
  env.emplace("NO_COLOR", "1");
  cli::Invocation invocation;
  // The program name comes first, as argv[0] would.
  invocation.args.push_back("zuv-cli");
  invocation.args.insert(invocation.args.end(), args.begin(), args.end());
  invocation.env = std::move(env);
  invocation.out = &out;
  invocation.err = &err;
  invocation.clock = [] { return std::chrono::system_clock::time_point{}; };
  invocation.platform = platform;
  CliResult result;
  result.status = cli::run_program(invocation);
  result.out = out.str();
  result.err = err.str();
  return result;
}

std::vector<std::string> result_lines(const std::string& out) {
  // Log lines start with the fixed clock's timestamp (text) or "{" (JSON).
  std::vector<std::string> lines;
  std::istringstream stream(out);
  std::string line;
  while (std::getline(stream, line)) {
    // A result line that happens to start with either prefix is dropped as well.
    if (line.starts_with("1970-01-01T00:00:00.000000Z") || line.starts_with("{\"timestamp\"")) {
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string info_line(const std::string& command, const std::string& message) {
  return "1970-01-01T00:00:00.000000Z  INFO command{command=\"" + command + "\"}: " + message +
         "\n";
}

}  // namespace zuv::testing

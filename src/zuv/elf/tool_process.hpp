#pragma once
// Runs one SDK tool as a child process and judges its exit status.
#include <ostream>
#include <string>
#include <vector>

namespace zuv::elf {

// A fully prepared tool run: the program, its arguments (without argv[0]) and
// where its standard output goes. Standard input and error are inherited.
struct ToolCommand {
  std::string program;
  std::vector<std::string> args;
  int stdout_fd = -1;  // -1: inherited
};

// Starts the command with an argument vector (no shell), waits for it and
// returns when it exited with status 0. A command that cannot be started or
// waited for throws ElfError Io; any other ending throws ElfError Tool
// "{name} exited with {status}". `flush` (may be null) and the C standard
// output are flushed first so that earlier output comes before the tool's.
void run(const ToolCommand& command, const std::string& name, std::ostream* flush);

// "exit status: {}" or "signal: {} ({})" with " (core dumped)" when a core was
// written, for a wait status.
std::string describe_wait_status(int status);

}  // namespace zuv::elf

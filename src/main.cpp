// zuv-cli: the process entry. Everything else lives in the libraries.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <new>

#include "zuv/cli/fd_output.hpp"
#include "zuv/cli/program.hpp"
#include "zuv/driver/system_platform.hpp"

extern char** environ;

namespace {

int run(int argc, char** argv) {
  zuv::cli::Invocation invocation;
  invocation.args.assign(argv, argv + argc);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) {
      invocation.env.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  // Standard output through a buffer that keeps the reason of a failed write.
  zuv::cli::FdOutputBuffer out_buffer(STDOUT_FILENO);
  std::ostream out(&out_buffer);
  invocation.out = &out;
  invocation.err = &std::cerr;
  zuv::driver::SystemPlatform platform;
  invocation.platform = &platform;
  return zuv::cli::run_program(invocation);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output must surface as a write error, not end the
  // process silently.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // The arguments and the environment are copied before the front end
    // runs, which reports every later failure itself.
    std::cerr << "Error: out of memory\n";
    return 1;
  }
}

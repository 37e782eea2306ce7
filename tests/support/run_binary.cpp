/*
 * Finds the built zuv-cli and its example writer, and runs programs as child processes.
 * run_executable forks and execs with output captured in files and an optional address-space cap.
 * run_shell reads a shell command's standard output through a pipe.
 */
#include "support/run_binary.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/scratch_dir.hpp"

namespace zuv::testing {
namespace {

// The pointers point into `texts`, which must outlive them. The trailing null ends the list, as
// execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

std::string text_of(const std::filesystem::path& path) {
  const auto bytes = read_bytes(path);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

std::string zuv_binary() {
  if (const char* dir = std::getenv("ZUV_BINARY_DIR")) return std::string(dir) + "/zuv-cli";
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  // Three levels up from the test executable, so /b/tests/unit/t gives /b/zuv-cli.
  return (self.parent_path().parent_path().parent_path() / "zuv-cli").string();
}

std::string example_inputs_binary() {
  return (std::filesystem::path(zuv_binary()).parent_path() / "examples" / "zuv-example-inputs")
      .string();
}

int write_example_inputs(const std::string& dir) {
  // Both paths are single-quoted for the shell.
  return std::system(("'" + example_inputs_binary() + "' '" + dir + "' >/dev/null").c_str());
}

CliResult run_executable(const std::string& program, std::vector<std::string> args,
                         std::vector<std::string> env,
                         std::optional<std::uint64_t> address_space_limit) {
  // The output files live in a directory that is removed when this function returns, after they
  // have been read.
  ScratchDir streams;
  const auto out_path = (streams / "out").string();
  const auto err_path = (streams / "err").string();
  // The program's path also serves as argv[0]. execve does not search PATH, so it must be a path.
  args.insert(args.begin(), program);
  const auto argv = pointers(args);
  const auto envp = pointers(env);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start " + program);
  if (pid == 0) {
    // Only calls that are safe between fork and exec; a failed step ends
    // the child as a shell ends a command it cannot run.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    if (address_space_limit) {
      // Both the soft and the hard limit are set, so the child cannot raise its cap.
      const rlimit limit{*address_space_limit, *address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  // Retries a wait that a signal interrupted.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + program);
  }
  CliResult result;
  // A child ended by signal 9 reports 137, as a shell would.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = text_of(out_path);
  result.err = text_of(err_path);
  return result;
}

CliResult run_binary(std::vector<std::string> args, std::vector<std::string> env) {
  return run_executable(zuv_binary(), std::move(args), std::move(env));
}

std::string run_shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  // Reads until fread returns 0. pclose's exit status is dropped, and a failed popen yields an
  // empty string.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace zuv::testing

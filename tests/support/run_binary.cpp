#include "support/run_binary.hpp"

#include <fcntl.h>
#include <spawn.h>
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
  return (self.parent_path().parent_path().parent_path() / "zuv-cli").string();
}

std::string example_inputs_binary() {
  return (std::filesystem::path(zuv_binary()).parent_path() / "examples" / "zuv-example-inputs")
      .string();
}

int write_example_inputs(const std::string& dir) {
  return std::system(("'" + example_inputs_binary() + "' '" + dir + "' >/dev/null").c_str());
}

CliResult run_binary(std::vector<std::string> args, std::vector<std::string> env) {
  ScratchDir streams;
  const auto out_path = (streams / "out").string();
  const auto err_path = (streams / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);

  const std::string program = zuv_binary();
  args.insert(args.begin(), program);
  const auto argv = pointers(args);
  const auto envp = pointers(env);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + program);
  }
  CliResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = text_of(out_path);
  result.err = text_of(err_path);
  return result;
}

std::string run_shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace zuv::testing

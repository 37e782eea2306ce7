// The built executable: standard streams and exit statuses as the process
// sees them, including a standard output that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Selects what the child's standard output is: a temp file that is read back afterwards,
// /dev/full, where every write fails with "No space left on device", or a pipe whose read end is
// already closed.
enum class Stdout { File, DevFull, ClosedPipe };

// A status of -1 remains when the spawn fails or the child ends by a signal; out is filled only in
// File mode.
struct Process {
  int status = -1;
  std::string out;
  std::string err;
};

// The build directory's executable; without ZUV_BINARY_DIR, found from this
// test's own place in the build tree (tests/cli/).
std::string binary() {
  if (const char* dir = std::getenv("ZUV_BINARY_DIR")) return std::string(dir) + "/zuv-cli";
  // /proc/self/exe names this test executable; the three parent_path calls drop its file name,
  // then cli, then tests, which leaves the build directory.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return std::filesystem::path(self).parent_path().parent_path().parent_path() / "zuv-cli";
}

std::string temp_file(const char* name) {
  // The process id in the name keeps test processes that run at the same time from sharing output
  // files.
  return ::testing::TempDir() + "zuv_binary_test_" + std::to_string(::getpid()) + "_" + name;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Redirects descriptor 1 as the mode says and descriptor 2 to a file, runs the binary with args
// after the program name, waits for it, then reads the captured streams and removes the files.
Process spawn(std::vector<std::string> args, Stdout mode) {
  const std::string program = binary();
  const std::string out_path = temp_file("out");
  const std::string err_path = temp_file("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  switch (mode) {
    case Stdout::File:
      posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      break;
    case Stdout::DevFull:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
    case Stdout::ClosedPipe:
      // Nobody holds the read end: every write fails with a broken pipe.
      EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
      ::close(pipe_fds[0]);
      // dup2 puts the write end on descriptor 1 without close-on-exec, while O_CLOEXEC keeps the
      // original pipe descriptors out of the child.
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
      break;
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);

  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string no_color = "NO_COLOR=1";
  // The child gets only NO_COLOR=1, so none of the test's own environment reaches it.
  char* envp[] = {no_color.data(), nullptr};

  Process process;
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed so the child is the only writer on a pipe
  // with no reader.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  EXPECT_EQ(spawned, 0) << program;
  if (spawned != 0) return process;
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "terminated by a signal";
  process.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // In DevFull and ClosedPipe modes there is no file to read, so out stays empty.
  if (mode == Stdout::File) process.out = slurp(out_path);
  process.err = slurp(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return process;
}

TEST(Binary, StreamsAndStatuses) {
  const Process bare = spawn({}, Stdout::File);
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_TRUE(bare.err.starts_with("Independent Tarnwell ZUV compiler and runtime\n")) << bare.err;

  const Process version = spawn({"--version"}, Stdout::File);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "zuv-cli 0.1.0\n");
  EXPECT_EQ(version.err, "");

  const Process usage = spawn({"load"}, Stdout::File);
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_TRUE(usage.err.starts_with("error: ")) << usage.err;
}

TEST(Binary, UnwritableStandardOutputIsAFailureWithReport) {
  // Each of these argument lists writes to standard output; both failing outputs must give status
  // 1 and the same report, which differs only in its cause line.
  for (const auto& args : {std::vector<std::string>{"--version"}, {"--help"}, {"help", "load"}}) {
    const Process full = spawn(args, Stdout::DevFull);
    EXPECT_EQ(full.status, 1) << args.front();
    EXPECT_EQ(full.err,
              "Error: write standard output\n\nCaused by:\n    No space left on device\n");

    const Process closed = spawn(args, Stdout::ClosedPipe);
    EXPECT_EQ(closed.status, 1) << args.front();
    EXPECT_EQ(closed.err, "Error: write standard output\n\nCaused by:\n    Broken pipe\n");
  }
}

}  // namespace

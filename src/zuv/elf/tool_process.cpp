/*
 * Starts an external tool through posix_spawn, waits for it, and turns its wait status into text
 * or an error. SpawnActions and SpawnAttributes each own one spawn object, which is set up in the
 * constructor and destroyed in the destructor, so run releases both on every exit path. run
 * flushes earlier output, builds the argument vector, optionally redirects the child's standard
 * output, resets SIGPIPE for the child, and then blocks in waitpid until the child ends.
 */
#include "zuv/elf/tool_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <iterator>

#include "zuv/common/error.hpp"
#include "zuv/elf/elf_error.hpp"

// Passed to posix_spawn so that the tool sees this process's environment.
extern char** environ;

namespace zuv::elf {
namespace {

class SpawnActions {
 public:
  SpawnActions() {
    // If init fails, the constructor throws, so the destructor never runs on an uninitialised
    // object.
    if (const int error = posix_spawn_file_actions_init(&actions_)) throw_io_error(error);
  }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The tools start with the default disposition of SIGPIPE: this process
// ignores it so that its own closed output is reported, but a tool must not
// inherit that.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    if (const int error = posix_spawnattr_init(&attributes_)) throw_io_error(error);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    int error = posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (error == 0) error = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
    // The destructor will not run once the constructor throws, so the initialised attributes are
    // destroyed here first.
    if (error != 0) {
      posix_spawnattr_destroy(&attributes_);
      throw_io_error(error);
    }
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Names of the standard Linux signals by number; the real-time ones have none.
const char* signal_name(int signal) {
  static constexpr const char* kNames[] = {
      nullptr,     "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
      "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
      "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
      "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS"};
  // The table is indexed by signal number. Signal 0, negative numbers and numbers from 32 up give
  // null, and describe_wait_status then leaves out the name.
  if (signal < 0 || signal >= static_cast<int>(std::size(kNames))) return nullptr;
  return kNames[signal];
}

}  // namespace

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    std::string text = "signal: " + std::to_string(signal);
    if (const char* name = signal_name(signal)) text += std::string(" (") + name + ")";
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  // Reached for a status that is neither a normal exit nor a death by signal, such as a stop; the
  // raw number is shown.
  return "wait status: " + std::to_string(status);
}

void run(const ToolCommand& command, const std::string& name, std::ostream* flush) {
  if (flush) flush->flush();
  std::fflush(stdout);

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  // The program path doubles as argv[0]. The reserve covers it and the terminating null.
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnActions actions;
  if (command.stdout_fd >= 0) {
    // The dup2 happens only in the child and makes the given descriptor its standard output; this
    // process's own descriptors stay as they are.
    if (const int error = posix_spawn_file_actions_adddup2(actions.get(), command.stdout_fd, 1)) {
      throw_io_error(error);
    }
  }
  const SpawnAttributes attributes;
  pid_t pid = 0;
  // posix_spawn, unlike posix_spawnp, does not search PATH, so program must name the file itself.
  if (const int error = posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(),
                                    argv.data(), environ)) {
    throw_io_error(error);
  }
  int status = 0;
  // A wait interrupted by a signal is retried; any other wait failure throws with errno.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_io_error(errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  throw ElfError::tool(name + " exited with " + describe_wait_status(status));
}

}  // namespace zuv::elf

// The whole front end on any command line, run in-process in a scratch
// directory that holds one file of every input kind, with a simulated card
// for the device subcommands.
//
// Input: one argument per line (a final line break ends the last one); a line
// "$NAME=VALUE" sets an environment variable instead. Command lines that could
// reach outside the scratch directory are refused (an argument that holds a
// "/" or is "." or ".."), and so are those naming kernel-compile, which starts
// the SDK's tools.
//
// Every run must end with status 0 (nothing on standard error), 1 (an error
// report) or 2 (usage); a failing subcommand may throw only the project's own
// errors, wrapped or not; and the card must be left closed, unmapped and
// detached. With ZUV_FUZZ_SHOW set, each run's status and streams are shown.
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "command_line_files.hpp"
#include "simcard/diagnostic_model.hpp"
#include "simcard/host_exchange_model.hpp"
#include "simcard/output_model.hpp"
#include "simcard/sim_card.hpp"
#include "support/scratch_dir.hpp"
#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/program.hpp"
#include "zuv/common/error.hpp"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "command-line fault: %s\n", what.c_str());
  std::abort();
}

// ------------------------------------------------------------------ input

struct CommandLine {
  std::vector<std::string> args;
  zuv::cli::Environment env;
};

bool stays_inside(std::string_view arg) {
  return arg.find('/') == std::string_view::npos && arg.find('\0') == std::string_view::npos &&
         arg != "." && arg != "..";
}

std::optional<CommandLine> command_line_of(const std::uint8_t* data, std::size_t size) {
  CommandLine line;
  line.args.push_back("zuv-cli");
  if (size == 0) return line;  // no argument at all
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.back() == '\n') text.remove_suffix(1);
  while (true) {
    const std::size_t end = text.find('\n');
    const std::string_view item = text.substr(0, end);
    if (!stays_inside(item) || item == "kernel-compile") return std::nullopt;
    if (item.starts_with('$')) {
      const std::size_t equals = item.find('=');
      if (equals == std::string_view::npos) return std::nullopt;
      line.env.insert_or_assign(std::string(item.substr(1, equals - 1)),
                                std::string(item.substr(equals + 1)));
    } else {
      line.args.emplace_back(item);
    }
    if (end == std::string_view::npos) return line;
    text.remove_prefix(end + 1);
  }
}

// -------------------------------------------------------- scratch directory

class Scratch {
 public:
  Scratch() : files_(zuv::fuzz::command_line_files()) {
    fs::create_directory(directory_ / zuv::fuzz::kTileDirectory);
    for (const auto& file : zuv::fuzz::tile_directory_files()) {
      directory_.write(std::string(zuv::fuzz::kTileDirectory) + "/" + file.name, file.bytes);
    }
    for (const auto& file : files_) names_.insert(file.name);
    names_.insert(zuv::fuzz::kTileDirectory);
  }

  const fs::path& path() const { return directory_.path(); }

  // Removes what earlier runs wrote and puts every input back as it was.
  void restore() const {
    for (const auto& entry : fs::directory_iterator(path())) {
      if (!names_.contains(entry.path().filename().string())) fs::remove_all(entry.path());
    }
    for (const auto& file : files_) directory_.write(file.name, file.bytes);
  }

 private:
  zuv::testing::ScratchDir directory_;
  std::vector<zuv::fuzz::NamedFile> files_;
  std::set<std::string> names_;
};

// Runs `action` with the scratch directory as the working directory.
template <typename Action>
auto inside(const fs::path& directory, Action&& action) {
  const fs::path home = fs::current_path();
  fs::current_path(directory);
  struct Back {
    const fs::path& home;
    ~Back() { fs::current_path(home); }
  } back{home};
  return action();
}

// ----------------------------------------------------------------- the card

// The simulated card on a host with a bound on pinned memory: a larger
// request fails as the system's would, instead of the fuzzer's process
// taking gigabytes for a page size typed on the command line.
class BoundedHost final : public zuv::driver::Platform {
 public:
  static constexpr std::size_t kHostMemoryLimit = std::size_t{64} << 20;

  explicit BoundedHost(zuv::simcard::SimCard& card) : card_(card) {}

  int open(const char* path, int flags) override { return card_.open(path, flags); }
  int close(int fd) override { return card_.close(fd); }
  int ioctl(int fd, std::uint64_t request, std::uintptr_t argument) override {
    return card_.ioctl(fd, request, argument);
  }
  void* mmap(void* address, std::size_t length, int protection, int flags, int fd,
             off_t offset) override {
    if (fd < 0 && length > kHostMemoryLimit) {
      errno = ENOMEM;
      return MAP_FAILED;
    }
    return card_.mmap(address, length, protection, flags, fd, offset);
  }
  int munmap(void* address, std::size_t length) override { return card_.munmap(address, length); }
  long page_size() override { return card_.page_size(); }
  std::uint32_t read32(std::byte* window, std::uint32_t offset) override {
    return card_.read32(window, offset);
  }
  void write32(std::byte* window, std::uint32_t offset, std::uint32_t value) override {
    card_.write32(window, offset, value);
  }
  void full_fence() override { card_.full_fence(); }
  int block_all_signals() override { return card_.block_all_signals(); }
  zuv::driver::Instant now() override { return card_.now(); }
  void sleep_for(zuv::driver::Duration duration) override { card_.sleep_for(duration); }

 private:
  zuv::simcard::SimCard& card_;
};

// The application the subcommand expects runs on the card: that of
// "app.zpkg" for host-run, run-diagnostic and run-output.
class CardApplication {
 public:
  CardApplication(zuv::simcard::SimCard& card, const std::string& subcommand) {
    if (subcommand == "host-run") {
      auto& model = host_.emplace(card, zuv::fuzz::host_exchange());
      for (const auto& call : zuv::fuzz::host_exchange().calls) {
        model.add_call(call.command, call.phases);
      }
    } else if (subcommand == "run-diagnostic") {
      auto& model = diagnostic_.emplace(card, 0, zuv::fuzz::kCompletionAddress);
      model.store_result(5, 0x50000, 505);
      model.store_result(9, 0x50004, 909);
      model.store_result(63, 0x50008, 6363);
    } else if (subcommand == "run-output") {
      output_.emplace(card, zuv::fuzz::kDeviceExternalSyncs);
    }
  }

  // Gives the card's reactions back before the card goes.
  void stop() {
    host_.reset();
    diagnostic_.reset();
    output_.reset();
  }

 private:
  std::optional<zuv::simcard::HostExchangeModel> host_;
  std::optional<zuv::simcard::DiagnosticModel> diagnostic_;
  std::optional<zuv::simcard::OutputModel> output_;
};

// ------------------------------------------------------------------ checks

// Every error in the chain must be the project's own.
void check_error_chain(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const zuv::Error& own) {
    try {
      std::rethrow_if_nested(own);
    } catch (...) {
      check_error_chain(std::current_exception());
    }
  } catch (const std::exception& other) {
    fault(std::string("a subcommand threw ") + typeid(other).name() + ": " + other.what());
  } catch (...) {
    fault("a subcommand threw something that is not an exception");
  }
}

void run_checked(const zuv::cli::Arguments& arguments, zuv::cli::Context& context) {
  try {
    std::visit([&](const auto& args) { zuv::cli::run(args, context); }, arguments.command);
  } catch (...) {
    check_error_chain(std::current_exception());
    throw;
  }
}

void check_streams(int status, const std::string& err) {
  const bool sound = (status == 0 && err.empty()) || (status == 1 && err.starts_with("Error: ")) ||
                     (status == 2 && !err.empty());
  if (!sound) fault("status " + std::to_string(status) + " with standard error: " + err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  const std::optional<CommandLine> line = command_line_of(data, size);
  if (!line) return -1;  // not worth keeping in the corpus
  scratch.restore();

  zuv::simcard::SimCard card;
  BoundedHost host(card);
  CardApplication application(card, line->args.size() > 1 ? line->args[1] : "");

  std::ostringstream out;
  std::ostringstream err;
  zuv::cli::Invocation invocation;
  invocation.args = line->args;
  invocation.env = line->env;
  invocation.out = &out;
  invocation.err = &err;
  invocation.clock = [] { return std::chrono::system_clock::time_point{}; };
  invocation.platform = &host;
  const int status =
      inside(scratch.path(), [&] { return zuv::cli::run_program(invocation, run_checked); });

  if (std::getenv("ZUV_FUZZ_SHOW") != nullptr) {  // for reading what one input does
    std::fprintf(stderr, "status %d\n--- standard output\n%s--- standard error\n%s", status,
                 out.str().c_str(), err.str().c_str());
  }
  check_streams(status, err.str());
  application.stop();
  if (!card.leftovers().empty()) fault("the card was left with: " + card.leftovers().front());
  return 0;
}

// The README's example-input helper as a user runs it: its help, and the
// command lines it refuses without writing anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_binary.hpp"
#include "support/scratch_dir.hpp"

namespace zuv::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = "Usage: zuv-example-inputs <DIRECTORY>\n";

struct HelperRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the helper with `args` (shell words) inside `dir`.
HelperRun run_helper(const testing::ScratchDir& dir, const std::string& args) {
  const fs::path helper = testing::example_inputs_binary();
  const std::string status =
      testing::run_shell("cd '" + dir.path().string() + "' && '" + helper.string() + "' " + args +
                         " >out 2>err; echo $?");
  // The streams' files go, so that anything left was written by the helper.
  const auto take = [&](const char* name) {
    const auto bytes = testing::read_bytes(dir / name);
    fs::remove(dir / name);
    return std::string(bytes.begin(), bytes.end());
  };
  return {.status = std::stoi(status), .out = take("out"), .err = take("err")};
}

TEST(ExampleInputs, HelpPrintsTheUsage) {
  for (const char* args : {"-h", "--help", "inputs --help"}) {
    testing::ScratchDir dir;
    const HelperRun run = run_helper(dir, args);
    EXPECT_EQ(run.status, 0) << args;
    EXPECT_EQ(run.out, std::string("Writes the example inputs of the README's walk-through into "
                                   "DIRECTORY.\n\n") +
                           kUsage)
        << args;
    EXPECT_EQ(run.err, "") << args;
    EXPECT_TRUE(fs::is_empty(dir.path())) << args;
  }
}

TEST(ExampleInputs, RefusesOptionsItDoesNotKnowAndWrongCounts) {
  const struct {
    const char* args;
    const char* reason;
  } cases[] = {
      {"-x", "unexpected argument '-x' found"},
      {"--version", "unexpected argument '--version' found"},
      {"inputs --force", "unexpected argument '--force' found"},
      {"", "the following required arguments were not provided:\n  <DIRECTORY>"},
      {"inputs more", "unexpected argument 'more' found"},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    const HelperRun run = run_helper(dir, c.args);
    EXPECT_EQ(run.status, 2) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
    EXPECT_EQ(run.err, std::string("error: ") + c.reason + "\n\n" + kUsage +
                           "\nFor more information, try '--help'.\n")
        << c.args;
    // Nothing written: no folder named after the option or the directory.
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.args;
  }
}

}  // namespace
}  // namespace zuv::cli

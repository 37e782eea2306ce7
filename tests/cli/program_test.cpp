// The flow of one run: logging, parsing, the "command" span, the subcommand,
// completion or the error report. The subcommand is replaced by a runner
// that plays one.
#include "zuv/cli/program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <sstream>

#include "support/nested_error.hpp"
#include "zuv/cli/fd_output.hpp"
#include "zuv/common/error.hpp"

namespace zuv::cli {
namespace {

// The fixed clock set in invocation returns the epoch, so every text log line starts with this
// stamp, written to the microsecond.
constexpr const char* kStamp = "1970-01-01T00:00:00.000000Z";

// The exit status of one run_program call and what it wrote to each stream.
struct Run {
  int status = 0;
  std::string out;
  std::string err;
};

// The program name goes first as the first argument, so the args passed in are the subcommand and
// its operands.
Invocation invocation(std::vector<std::string> args, Environment env) {
  Invocation call;
  call.args = {"zuv-cli"};
  call.args.insert(call.args.end(), args.begin(), args.end());
  call.env = std::move(env);
  call.clock = [] { return std::chrono::system_clock::time_point{}; };
  return call;
}

// NO_COLOR is set by default so the expected lines carry no escape codes; tests that check colour
// or other variables pass their own environment.
Run run(std::vector<std::string> args, const CommandRunner& runner,
        Environment env = {{"NO_COLOR", "1"}}) {
  std::ostringstream out;
  std::ostringstream err;
  Invocation call = invocation(std::move(args), std::move(env));
  call.out = &out;
  call.err = &err;
  Run result;
  result.status = run_program(call, runner);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// Logs on release, to show what the subcommand made is gone before the run ends.
struct Resource {
  // The expected output puts "released" before "command completed", so the subcommand's locals
  // must be destroyed before completion is logged.
  ~Resource() { log::info("zuv_driver", "released"); }
};

void succeed(const Arguments&, Context& context) {
  Resource resource;
  // The fields are built only if the event passes the filter; at the default info level this line
  // never shows.
  log::debug("zuv_stack", "detail", [] { return log::Fields{{"index", 1}}; });
  context.out << "tiles=2 phases=3\n";
}

void fail_with_causes(const Arguments&, Context& context) {
  Resource resource;
  context.out << "partial=1\n";
  // "link a.o" wraps "read a.o", which wraps ENOENT: the report names the outermost context after
  // "Error:" and numbers the inner ones from 0.
  testing::throw_nested_error(SystemError(ENOENT), {"read a.o", "link a.o"});
}

// Callers pass the level padded to five characters, as " INFO" or "DEBUG"; every line sits inside
// the command span.
std::string text_line(const std::string& level, const std::string& rest) {
  return std::string(kStamp) + " " + level + " command{command=\"exchange-plan\"}: " + rest + "\n";
}

// The usage-error test shows that one operand is not enough, so this call has three.
const std::vector<std::string> kCommand = {"exchange-plan", "1", "2", "3"};

TEST(ProgramFlow, SuccessLogsStartResultLinesReleaseThenCompletion) {
  const auto result = run(kCommand, succeed);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, text_line(" INFO", "starting command") + "tiles=2 phases=3\n" +
                            text_line(" INFO", "released") +
                            text_line(" INFO", "command completed"));
}

TEST(ProgramFlow, FailureKeepsResultLinesReleasesThenReportsWithoutCompletion) {
  // One stream for both, to see the order of everything written.
  std::ostringstream both;
  // Both streams are one stream here, so the report must come after the release line, and no
  // "command completed" line follows it.
  Invocation call = invocation(kCommand, {{"NO_COLOR", "1"}});
  call.out = &both;
  call.err = &both;
  EXPECT_EQ(run_program(call, fail_with_causes), 1);
  EXPECT_EQ(both.str(), text_line(" INFO", "starting command") + "partial=1\n" +
                            text_line(" INFO", "released") +
                            "Error: link a.o\n\nCaused by:\n    0: read a.o\n"
                            "    1: No such file or directory\n");
}

TEST(ProgramFlow, FilterVariableSelectsLevelsAndFallsBackToInfo) {
  const std::string debug = text_line("DEBUG", "detail index=1");
  // Each case pairs a filter with whether the zuv_stack debug line shows. A debug level for
  // zuv_driver alone keeps it hidden, and an unreadable filter falls back to info.
  const std::pair<Environment, bool> cases[] = {
      {{}, false},
      {{{"ZUV_LOG", "debug"}}, true},
      {{{"ZUV_LOG", "zuv_stack=debug"}}, true},
      {{{"ZUV_LOG", "info,zuv_driver=debug"}}, false},
      {{{"ZUV_LOG", "no such=level"}}, false},
  };
  // The environment is taken by value so the NO_COLOR added here leaves the table untouched.
  for (auto [env, shows_debug] : cases) {
    env.emplace("NO_COLOR", "1");
    const auto result = run(kCommand, succeed, env);
    EXPECT_EQ(result.out.find(debug) != std::string::npos, shows_debug) << result.out;
    EXPECT_NE(result.out.find("starting command"), std::string::npos);
  }
}

TEST(ProgramFlow, WarnFilterDropsTheSpanAndInfoEvents) {
  const auto result = run(kCommand,
                          [](const Arguments&, Context& context) {
                            log::error("zuv_stack", "timed out", {{"tile", 4}});
                            context.out << "r=1\n";
                          },
                          {{"NO_COLOR", "1"}, {"ZUV_LOG", "warn"}});
  EXPECT_EQ(result.status, 0);
  // At warn the span's info events are dropped, and the error line carries no span prefix.
  EXPECT_EQ(result.out, std::string(kStamp) + " ERROR timed out tile=4\nr=1\n");
}

TEST(ProgramFlow, JsonLinesOnlyForExactlyJson) {
  const std::string json_start = std::string("{\"timestamp\":\"") + kStamp +
                                 "\",\"level\":\"INFO\",\"fields\":{\"message\":\"starting "
                                 "command\"},\"span\":{\"command\":\"exchange-plan\",\"name\":"
                                 "\"command\"},\"spans\":[{\"command\":\"exchange-plan\",\"name\":"
                                 "\"command\"}]}\n";
  EXPECT_TRUE(run(kCommand, succeed, {{"ZUV_LOG_FORMAT", "json"}}).out.starts_with(json_start));
  // Only the exact lower-case "json" selects JSON lines; other spellings and an empty value give
  // text.
  for (const char* other : {"JSON", " json", ""}) {
    const auto result = run(kCommand, succeed, {{"ZUV_LOG_FORMAT", other}, {"NO_COLOR", "1"}});
    EXPECT_TRUE(result.out.starts_with(text_line(" INFO", "starting command"))) << other;
  }
}

TEST(ProgramFlow, TextLinesAreColouredUnlessNoColorIsNonEmpty) {
  // The stamp is dimmed and the level is green.
  const std::string coloured = "\x1b[2m" + std::string(kStamp) + "\x1b[0m \x1b[32m INFO\x1b[0m ";
  EXPECT_TRUE(run(kCommand, succeed, {}).out.starts_with(coloured));
  // An empty NO_COLOR counts as unset, so the output stays coloured.
  EXPECT_TRUE(run(kCommand, succeed, {{"NO_COLOR", ""}}).out.starts_with(coloured));
  EXPECT_TRUE(run(kCommand, succeed, {{"NO_COLOR", "1"}}).out.starts_with(kStamp));
}

TEST(ProgramFlow, UsageErrorRunsNothingAndLogsNothing) {
  bool ran = false;
  const auto result = run({"exchange-plan", "1"}, [&](const Arguments&, Context&) { ran = true; },
                          {{"ZUV_LOG", "trace"}});
  EXPECT_EQ(result.status, 2);
  EXPECT_FALSE(ran);
  EXPECT_EQ(result.out, "");
}

TEST(ProgramFlow, UnwritableStandardOutputFailsTheRun) {
  // Every write to /dev/full fails with ENOSPC, so the cause reads "No space left on device".
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FdOutputBuffer buffer(fd);
  std::ostream out(&buffer);
  std::ostringstream err;
  Invocation call = invocation(kCommand, {{"NO_COLOR", "1"}});
  call.out = &out;
  call.err = &err;
  EXPECT_EQ(run_program(call, succeed), 1);
  EXPECT_EQ(err.str(), "Error: write standard output\n\nCaused by:\n    No space left on device\n");
  ::close(fd);
}

TEST(ProgramFlow, FailedStreamWithoutReasonStillFails) {
  std::ostringstream out;
  std::ostringstream err;
  Invocation call = invocation(kCommand, {{"NO_COLOR", "1"}});
  call.out = &out;
  call.err = &err;
  // Setting badbit gives no system error, so the report falls back to a generic cause.
  EXPECT_EQ(run_program(call, [](const Arguments&,
                                 Context& context) { context.out.setstate(std::ios::badbit); }),
            1);
  EXPECT_EQ(
      err.str(),
      "Error: write standard output\n\nCaused by:\n    the stream reported a write failure\n");
}

TEST(ProgramFlow, AnAllocationFailureNamesTheSubcommandAndReadsOutOfMemory) {
  // An allocation failure with no context of its own is wrapped in "run" and the subcommand's
  // name.
  const auto bare = run(kCommand, [](const Arguments&, Context&) { throw std::bad_alloc(); });
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, "Error: run exchange-plan\n\nCaused by:\n    out of memory\n");
  // One with a context of its own keeps it.
  const auto in_context = run(kCommand, [](const Arguments&, Context&) {
    testing::throw_nested_error(std::bad_alloc(), {"read a.o"});
  });
  EXPECT_EQ(in_context.status, 1);
  EXPECT_EQ(in_context.err, "Error: read a.o\n\nCaused by:\n    out of memory\n");
}

}  // namespace
}  // namespace zuv::cli

/*
 * Drives Toolchain::compile against a fake SDK that environment variables steer. FAKE_SDK_OBJECT
 * names what the extract step yields as the object, the *_EXIT and *_SIGNAL variables make a step
 * fail, and each run's arguments are logged under FAKE_SDK_LOG_DIR for runs() to read back. The
 * fixture sets these for its own lifetime, so each test starts from a successful three-step
 * compile: hovc, then hov-objdump extract, then hov-objdump metadata. Later tests cover the text
 * for wait statuses and the SIGPIPE disposition a started tool gets.
 */
#include "zuv/elf/toolchain.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "support/elf_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/scratch_dir.hpp"
#include "zuv/elf/elf_error.hpp"
#include "zuv/elf/tool_process.hpp"

namespace zuv::elf {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
namespace fs = std::filesystem;

class ToolchainTest : public ::testing::Test {
 protected:
  // The constructor body runs after every member below is built, so the log directory exists
  // before any tool runs; add.cpp holds one byte, enough for a source path that exists.
  ToolchainTest() {
    fs::create_directory(scratch / "log");
    scratch.write("add.cpp", std::vector<std::uint8_t>{'k'});
  }

  // Each inner list is one logged tool run's arguments, in run order, headed by the tool's file
  // name.
  std::vector<std::vector<std::string>> runs() const {
    return testing::fake_sdk_runs(scratch / "log");
  }

  // If compile succeeds, this records a non-fatal failure and returns an empty link error, so the
  // caller's checks still run.
  ElfError compile_error(const Toolchain& toolchain) {
    try {
      toolchain.compile(scratch / "add.cpp", scratch / "out", "add", {});
    } catch (const ElfError& e) {
      return e;
    }
    ADD_FAILURE() << "compile succeeded";
    return ElfError::link("");
  }

  // Members initialize in declaration order, so scratch exists before object_path writes into it,
  // and both exist before the ScopedEnv members and the toolchain.
  testing::ScratchDir scratch;
  fs::path object_path = scratch.write("fixture.o", testing::kernel_object());
  testing::ScopedEnv log_dir{"FAKE_SDK_LOG_DIR", (scratch / "log").string()};
  testing::ScopedEnv object{"FAKE_SDK_OBJECT", object_path.string()};
  // std::nullopt clears these, so a value from the outer environment cannot make a step fail;
  // tests that want a failure layer their own ScopedEnv on top.
  testing::ScopedEnv hovc_exit{"FAKE_HOVC_EXIT", std::nullopt};
  testing::ScopedEnv hovc_signal{"FAKE_HOVC_SIGNAL", std::nullopt};
  testing::ScopedEnv extract_exit{"FAKE_EXTRACT_EXIT", std::nullopt};
  testing::ScopedEnv extract_signal{"FAKE_EXTRACT_SIGNAL", std::nullopt};
  testing::ScopedEnv metadata_exit{"FAKE_METADATA_EXIT", std::nullopt};
  Toolchain toolchain = Toolchain::from_sdk(testing::fake_sdk_dir());
};

// Only joins paths: no tool runs, so the SDK directory need not exist.
TEST(ToolchainPathsTest, FromSdkJoinsTheToolPaths) {
  const auto toolchain = Toolchain::from_sdk("/opt/sdk");
  EXPECT_EQ(toolchain.hovc, fs::path("/opt/sdk/bin/hovc"));
  EXPECT_EQ(toolchain.hov_objdump, fs::path("/opt/sdk/bin/hov-objdump"));
  EXPECT_EQ(toolchain.target, "zuv21");
}

// The name and flags hold shell syntax, spaces, an empty string and $HOME, and each reaches hovc
// unchanged as one argument, so no shell splits or expands them. The two-level output directory
// does not exist yet, and compile creates it. User flags sit between -O2 and the source path.
TEST_F(ToolchainTest, RunsTheToolsWithExactArguments) {
  const std::string name = "k; rm -rf $(x) `y` 'q' \"z\" *";
  const auto out = scratch / "new" / "dir";
  const auto artifact =
      toolchain.compile(scratch / "add.cpp", out, name, {"-DX=1 2", "--name", "", "$HOME"});
  const auto gp = (out / (name + ".gp")).string();
  EXPECT_EQ(artifact.gp, out / (name + ".gp"));
  EXPECT_EQ(artifact.object, out / (name + ".o"));
  EXPECT_EQ(artifact.metadata, out / (name + ".json"));
  EXPECT_THAT(runs(),
              ElementsAre(ElementsAre("hovc", "--target", "zuv21", "-O2", "-DX=1 2", "--name", "",
                                      "$HOME", (scratch / "add.cpp").string(), "-o", gp),
                          ElementsAre("hov-objdump", "extract", "zuv21", gp),
                          ElementsAre("hov-objdump", "metadata", "zuv21", gp)));
  // The object is, byte for byte, the file FAKE_SDK_OBJECT names.
  EXPECT_EQ(testing::read_bytes(artifact.object), testing::kernel_object());
  EXPECT_EQ(testing::read_bytes(artifact.metadata),
            std::vector<std::uint8_t>({'{', '"', 't', 'a', 'r', 'g', 'e', 't', '"', ':',
                                       ' ', '"', 'z', 'u', 'v', '2', '1', '"', '}', '\n'}));
}

TEST_F(ToolchainTest, LogsTheCompilationAndItsArtifact) {
  testing::LogCapture log("info");
  toolchain.compile(scratch / "add.cpp", scratch / "out", "add", {});
  const auto out = (scratch / "out").string();
  // Paths are printed unquoted, while name and target are quoted.
  EXPECT_THAT(log.text(),
              ::testing::HasSubstr("compiling kernel source=" + (scratch / "add.cpp").string() +
                                   " name=\"add\" target=\"zuv21\""));
  EXPECT_THAT(log.text(), ::testing::HasSubstr("kernel artifact created object=" + out +
                                               "/add.o metadata=" + out + "/add.json"));
}

// An empty name is accepted: each file is named by its extension alone, and no flags leaves
// nothing between -O2 and the source.
TEST_F(ToolchainTest, EmptyFlagsAndEmptyName) {
  const auto artifact = toolchain.compile(scratch / "add.cpp", scratch / "out", "", {});
  EXPECT_EQ(artifact.gp.filename(), ".gp");
  EXPECT_EQ(artifact.object.filename(), ".o");
  EXPECT_EQ(artifact.metadata.filename(), ".json");
  EXPECT_THAT(runs()[0],
              ElementsAre("hovc", "--target", "zuv21", "-O2", (scratch / "add.cpp").string(), "-o",
                          (scratch / "out" / ".gp").string()));
}

// With hovc exiting 3 only one run is logged, so compile stops at the first failing tool; debug()
// gives the kind-and-text form.
TEST_F(ToolchainTest, CompilerFailureStopsBeforeTheObjectDump) {
  testing::ScopedEnv fail{"FAKE_HOVC_EXIT", "3"};
  const auto error = compile_error(toolchain);
  EXPECT_EQ(error.kind(), ElfError::Kind::Tool);
  EXPECT_EQ(error.message(), "tool failed: hovc exited with exit status: 3");
  EXPECT_EQ(error.debug(), "Tool(\"hovc exited with exit status: 3\")");
  EXPECT_EQ(runs().size(), 1u);
}

// Each block restores its variable on leaving, so each failure is seen alone; signals are reported
// by number and name.
TEST_F(ToolchainTest, ReportsSignalsAndFailedObjectDumpRuns) {
  {
    testing::ScopedEnv kill{"FAKE_EXTRACT_SIGNAL", "KILL"};
    EXPECT_EQ(compile_error(toolchain).message(),
              "tool failed: hov-objdump extract exited with signal: 9 (SIGKILL)");
  }
  {
    testing::ScopedEnv fail{"FAKE_METADATA_EXIT", "5"};
    EXPECT_EQ(compile_error(toolchain).message(),
              "tool failed: hov-objdump metadata exited with exit status: 5");
  }
  {
    testing::ScopedEnv kill{"FAKE_HOVC_SIGNAL", "TERM"};
    EXPECT_EQ(compile_error(toolchain).message(),
              "tool failed: hovc exited with signal: 15 (SIGTERM)");
  }
}

// The check that the object is ELF32 fails only after all three tools ran, and compile leaves the
// produced files in place.
TEST_F(ToolchainTest, ExtractedFileThatIsNoElfFailsAndLeavesTheFiles) {
  testing::ScopedEnv no_object{"FAKE_SDK_OBJECT", std::nullopt};
  const auto error = compile_error(toolchain);
  EXPECT_EQ(error.message(), "link error: kernel object is not little-endian ELF32");
  EXPECT_TRUE(fs::exists(scratch / "out" / "add.gp"));
  EXPECT_TRUE(fs::exists(scratch / "out" / "add.o"));
  EXPECT_TRUE(fs::exists(scratch / "out" / "add.json"));
}

// A missing SDK and a tool without execute permission both surface as Io errors carrying the
// system's message, not as Tool errors.
TEST_F(ToolchainTest, MissingOrNonExecutableToolIsAnIoError) {
  const auto missing = compile_error(Toolchain::from_sdk(scratch / "no-sdk"));
  EXPECT_EQ(missing.kind(), ElfError::Kind::Io);
  EXPECT_EQ(missing.message(), "I/O error: No such file or directory");

  fs::create_directories(scratch / "sdk" / "bin");
  scratch.write("sdk/bin/hovc",
                std::vector<std::uint8_t>{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
  fs::permissions(scratch / "sdk" / "bin" / "hovc", fs::perms::owner_read | fs::perms::owner_write);
  const auto denied = compile_error(Toolchain::from_sdk(scratch / "sdk"));
  EXPECT_EQ(denied.kind(), ElfError::Kind::Io);
  EXPECT_EQ(denied.message(), "I/O error: Permission denied");
}

// The output path runs through a regular file, so creating the directory fails before any tool
// starts, and error_causes holds the system message as the one cause.
TEST_F(ToolchainTest, OutputDirectoryThatCannotBeCreatedIsAnIoError) {
  scratch.write("file", std::vector<std::uint8_t>{});
  try {
    toolchain.compile(scratch / "add.cpp", scratch / "file" / "out", "add", {});
    FAIL() << "compile succeeded";
  } catch (const ElfError& error) {
    EXPECT_EQ(error.kind(), ElfError::Kind::Io);
    EXPECT_EQ(error.message(), "I/O error: Not a directory");
    EXPECT_THAT(error_causes(std::current_exception()), ElementsAre("Not a directory"));
  }
  EXPECT_TRUE(runs().empty());
}

// The second compile uses a different object and must overwrite add.o; inspect() reads that new
// object, whose last section is .shstrtab.
TEST_F(ToolchainTest, CompilingTwiceReplacesTheFiles) {
  toolchain.compile(scratch / "add.cpp", scratch / "out", "add", {});
  auto other = testing::kernel_object_writer();
  other.add_section({.name = ".extra", .data = {7}});
  testing::ScopedEnv object2{"FAKE_SDK_OBJECT", scratch.write("other.o", other.build()).string()};
  const auto artifact = toolchain.compile(scratch / "add.cpp", scratch / "out", "add", {});
  EXPECT_EQ(testing::read_bytes(artifact.object), other.build());
  EXPECT_EQ(artifact.inspect().sections.back(), ".shstrtab");
}

// Counts flushes of the caller's output stream.
class FlushCountingBuffer : public std::stringbuf {
 public:
  // Raised by every sync, which std::ostream::flush calls on its buffer.
  int flushes = 0;

 protected:
  int sync() override {
    ++flushes;
    return 0;
  }
};

// Three flushes, one before each of the three tool runs.
TEST_F(ToolchainTest, FlushesTheCallersOutputBeforeEachTool) {
  FlushCountingBuffer buffer;
  std::ostream out(&buffer);
  toolchain.output = &out;
  toolchain.compile(scratch / "add.cpp", scratch / "out", "add", {});
  EXPECT_EQ(buffer.flushes, 3);
}

}  // namespace
}  // namespace zuv::elf

namespace zuv::elf {
namespace {

// Raw wait statuses put the exit code in bits 8 to 15 (3 << 8 is exit 3), the signal in the low
// seven bits and 0x80 as the core-dump flag. A number with no known name, such as 40, prints
// alone.
TEST(WaitStatusTest, DescribesExitsAndSignals) {
  EXPECT_EQ(describe_wait_status(3 << 8), "exit status: 3");
  EXPECT_EQ(describe_wait_status(9), "signal: 9 (SIGKILL)");
  EXPECT_EQ(describe_wait_status(11 | 0x80), "signal: 11 (SIGSEGV) (core dumped)");
  EXPECT_EQ(describe_wait_status(29), "signal: 29 (SIGIO)");
  EXPECT_EQ(describe_wait_status(40), "signal: 40");
}

}  // namespace
}  // namespace zuv::elf

namespace zuv::elf {
namespace {

// The front end ignores SIGPIPE to report its own closed output; a tool it
// starts must still get the default disposition.
TEST(ToolProcessTest, ToolStartsWithTheDefaultSigpipeDisposition) {
  const testing::ScratchDir scratch;
  const auto log = scratch / "trap.txt";
  // Ignores SIGPIPE as the front end does, keeping the previous disposition to restore.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  // With bash -c the argument after the script becomes $0, so trap -p PIPE writes to the log path,
  // and it prints nothing while SIGPIPE has its default disposition.
  run(ToolCommand{"/bin/bash", {"-c", "trap -p PIPE > \"$0\"", log.string()}}, "bash", nullptr);
  // Restored before the check, so later tests in the process see the disposition they began with.
  std::signal(SIGPIPE, previous);
  EXPECT_TRUE(testing::read_bytes(log).empty());
}

}  // namespace
}  // namespace zuv::elf

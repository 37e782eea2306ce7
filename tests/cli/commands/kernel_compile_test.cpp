/*
 * Tests the kernel-compile command end to end against a fake SDK whose tools are steered by
 * environment variables. The fixture points the fake at a scratch log directory and a prepared
 * kernel object, and gives every failure switch no value, so each test starts from a successful
 * run and sets only what it needs. Tests build argument lists with command_line and run them
 * either in process (run_cli) or as a separate binary (run_binary). They compare the result lines
 * against result_lines_for, which derives the expected paths and digest from the same object bytes
 * the fake hands back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <sstream>

#include "support/elf_fixtures.hpp"
#include "support/run_binary.hpp"
#include "support/run_cli.hpp"
#include "support/scratch_dir.hpp"
#include "zuv/cli/context.hpp"

namespace zuv::cli {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

// Hashes the bytes with OpenSSL's SHA256 and renders the 32-byte digest as 64 lowercase hex
// characters, high nibble first. For example, byte 0xA7 gives kDigits[10] = 'a' and then
// kDigits[7] = '7'. The result predicts the sha256= result line.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[32];
  SHA256(bytes.data(), bytes.size(), digest);
  std::string hex;
  for (const unsigned char byte : digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

// Members are built in declaration order before the constructor body runs, so the ScopedEnv values
// can use scratch and object_bytes, and the log directory exists before any test body starts.
class KernelCompileTest : public ::testing::Test {
 protected:
  KernelCompileTest() { fs::create_directory(scratch / "log"); }

  // The five result lines of a compilation of testing::kernel_object().
  std::vector<std::string> result_lines_for(const std::string& name) const {
    // The paths are joined with a literal "/" because that is exactly how the command prints them.
    const auto out = (scratch / "out").string();
    // The digest is taken over object_bytes because FAKE_SDK_OBJECT makes the fake SDK hand back
    // fixture.o, which holds those same bytes.
    return {"object=" + out + "/" + name + ".o", "metadata=" + out + "/" + name + ".json",
            "sha256=" + sha256_hex(object_bytes), "defined=add,table", "relocations=[1, 4, 9]"};
  }

  // kernel-compile of SOURCE (add.cpp in the scratch directory unless given)
  // into the scratch directory's "out", with more arguments after them.
  std::vector<std::string> command_line(std::vector<std::string> more,
                                        std::string source = {}) const {
    // An empty source selects add.cpp in the scratch directory; a given source is passed through
    // unchanged, even a relative or odd one.
    if (source.empty()) source = (scratch / "add.cpp").string();
    std::vector<std::string> args{"kernel-compile", source, (scratch / "out").string()};
    // Extra arguments go after the source and output directory, so tests can put options and a
    // "--" passthrough after the positionals.
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // Must stay the first member, because the initializers below it build paths and files inside it.
  testing::ScratchDir scratch;
  // Declared before the object setting, whose initializer writes these bytes to fixture.o.
  std::vector<std::uint8_t> object_bytes = testing::kernel_object();
  testing::ScopedEnv log_dir{"FAKE_SDK_LOG_DIR", (scratch / "log").string()};
  testing::ScopedEnv object{"FAKE_SDK_OBJECT", scratch.write("fixture.o", object_bytes).string()};
  // Each tool failure switch starts without a value, so a run has no injected exit or signal;
  // ReportsAFailedCompilation overrides them one at a time.
  testing::ScopedEnv hovc_exit{"FAKE_HOVC_EXIT", std::nullopt};
  testing::ScopedEnv hovc_signal{"FAKE_HOVC_SIGNAL", std::nullopt};
  testing::ScopedEnv extract_exit{"FAKE_EXTRACT_EXIT", std::nullopt};
  testing::ScopedEnv extract_signal{"FAKE_EXTRACT_SIGNAL", std::nullopt};
  testing::ScopedEnv metadata_exit{"FAKE_METADATA_EXIT", std::nullopt};
};

// The object is named after the source's stem plus ".o". "lib.add.cpp" keeps its inner dot, and
// ".hidden" has no extension to drop. "dir/.." has an empty stem, so only ".o" is left. A trailing
// slash is ignored, and the invalid UTF-8 byte 0xFF becomes U+FFFD (EF BF BD).
TEST_F(KernelCompileTest, KernelNameDefaultsToTheSourceStem) {
  struct Case {
    std::string source;
    std::string object;
  };
  for (const auto& c :
       {Case{"add.cpp", "add.o"}, Case{"lib.add.cpp", "lib.add.o"}, Case{".hidden", ".hidden.o"},
        Case{"dir/..", ".o"}, Case{"kernel.cpp/", "kernel.o"},
        Case{"bad\xff.cpp", "bad\xEF\xBF\xBD.o"}}) {
    const auto result =
        testing::run_cli(command_line({"--sdk", testing::fake_sdk_dir().string()}, c.source));
    const auto lines = testing::result_lines(result.out);
    // Streaming the source and stderr names the failing case, because the ASSERT stops the whole
    // loop at the first wrong line count.
    ASSERT_EQ(lines.size(), 5u) << c.source << result.err;
    EXPECT_EQ(lines[0], "object=" + (scratch / "out" / c.object).string());
  }
}

TEST_F(KernelCompileTest, EmptyListsPrintNothingAfterTheEqualsSign) {
  // This object has only a zero-filled text section and no symbols or relocations, so both lists
  // come out empty.
  testing::ElfWriter bare;
  bare.add_section(testing::text_section({0, 0, 0, 0}));
  // This inner setting overrides the fixture's FAKE_SDK_OBJECT for this test only, and the
  // fixture's value returns when it goes out of scope.
  testing::ScopedEnv other{"FAKE_SDK_OBJECT", scratch.write("bare.o", bare.build()).string()};
  const auto result = testing::run_cli(command_line({"--sdk", testing::fake_sdk_dir().string()}));
  const auto lines = testing::result_lines(result.out);
  ASSERT_EQ(lines.size(), 5u) << result.err;
  EXPECT_EQ(lines[3], "defined=");
  EXPECT_EQ(lines[4], "relocations=[]");
}

TEST_F(KernelCompileTest, HandsFlagsAndNameOverLiterally) {
  // The name carries shell metacharacters, a quote and a backslash, which show whether the name is
  // ever passed through a shell.
  const std::string name = "k b;$(touch pwned)|*'\\";
  const auto source = (scratch / "add.cpp").string();
  const auto out = (scratch / "out").string();
  // Everything after the first "--" goes to hovc unparsed, including options the command knows, a
  // second "--" and an empty string.
  const auto result =
      testing::run_cli(command_line({"--name", name, "--sdk", testing::fake_sdk_dir().string(),
                                     "--", "--sdk", "-o", "x y", "--name=q", "--help", "--", ""}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::string lines;
  for (const auto& line : result_lines_for(name)) lines += line + "\n";
  EXPECT_EQ(result.out,
            testing::info_line("kernel-compile", "starting command") +
                testing::info_line("kernel-compile", "compiling kernel source=" + source +
                                                         " name=\"k b;$(touch pwned)|*'\\\\\" "
                                                         "target=\"zuv21\"") +
                testing::info_line("kernel-compile", "kernel artifact created object=" + out + "/" +
                                                         name + ".o metadata=" + out + "/" + name +
                                                         ".json") +
                lines + testing::info_line("kernel-compile", "command completed"));
  // The fake SDK records each tool run in the log directory; runs[0] is hovc. The target and -O2
  // come first, then the passthrough arguments, then the source and "-o" with the .gp path.
  const auto runs = testing::fake_sdk_runs(scratch / "log");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_THAT(runs[0],
              ElementsAre("hovc", "--target", "zuv21", "-O2", "--sdk", "-o", "x y", "--name=q",
                          "--help", "--", "", source, "-o", out + "/" + name + ".gp"));
  // The path is relative to the working directory, where $(touch pwned) would have created the
  // file had the name reached a shell.
  EXPECT_FALSE(fs::exists("pwned"));
}

// KESTRO_SDK_ENABLED supplies the SDK when --sdk is absent, and --sdk wins even over a nonexistent
// path. An unset or empty variable gives a usage error with status 2 and nothing on stdout.
TEST_F(KernelCompileTest, TakesTheSdkFromTheEnvironment) {
  const auto sdk = testing::fake_sdk_dir().string();
  struct Case {
    std::optional<std::string> variable;
    std::vector<std::string> options;
    int status;
  };
  for (const auto& c : {Case{sdk, {}, 0}, Case{"/nonexistent", {"--sdk", sdk}, 0},
                        Case{std::nullopt, {}, 2}, Case{"", {}, 2}}) {
    // A fresh Environment per case keeps the previous case's variable from carrying over.
    Environment env;
    if (c.variable) env.emplace("KESTRO_SDK_ENABLED", *c.variable);
    const auto result = testing::run_cli(command_line(c.options), env);
    EXPECT_EQ(result.status, c.status) << c.variable.value_or("(unset)") << result.err;
    if (c.status == 0) {
      EXPECT_EQ(testing::result_lines(result.out), result_lines_for("add"));
    } else {
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
    }
  }
}

TEST_F(KernelCompileTest, ReportsAFailedCompilation) {
  struct Case {
    std::string variable;
    std::optional<std::string> value;
    std::string sdk;
    std::string report;
  };
  const auto sdk = testing::fake_sdk_dir().string();
  // Each case changes one setting. Clearing FAKE_SDK_OBJECT yields the ELF32 link error. The last
  // case only changes --sdk to a missing directory, which gives an I/O error with its cause chain.
  for (
      const auto& c : {
          Case{"FAKE_HOVC_EXIT", "3", sdk, "Error: tool failed: hovc exited with exit status: 3\n"},
          Case{"FAKE_EXTRACT_SIGNAL", "KILL", sdk,
               "Error: tool failed: hov-objdump extract exited with signal: 9 (SIGKILL)\n"},
          Case{"FAKE_METADATA_EXIT", "1", sdk,
               "Error: tool failed: hov-objdump metadata exited with exit status: 1\n"},
          Case{"FAKE_SDK_OBJECT", std::nullopt, sdk,
               "Error: link error: kernel object is not little-endian ELF32\n"},
          Case{
              "FAKE_HOVC_EXIT", std::nullopt, (scratch / "no-sdk").string(),
              "Error: I/O error: No such file or directory\n\nCaused by:\n    No such file or directory\n"},
      }) {
    // Restored at the end of each iteration, so no case leaks its setting into the next.
    testing::ScopedEnv setting{c.variable, c.value};
    const auto result = testing::run_cli(command_line({"--sdk", c.sdk}));
    EXPECT_EQ(result.status, 1) << c.variable;
    EXPECT_EQ(result.err, c.report);
    EXPECT_EQ(testing::result_lines(result.out), std::vector<std::string>{});
    // A failed run must not print the completion log line.
    EXPECT_EQ(result.out.find("command completed"), std::string::npos);
  }
}

// The process's standard output is flushed before each tool starts, so what
// a tool prints there comes after the log lines written before it.
TEST_F(KernelCompileTest, ToolOutputFollowsEarlierLinesInTheProcess) {
  // This builds a substitute SDK: a shell-script hovc that prints a line and then execs the fake
  // hovc, plus a symlink to the fake hov-objdump.
  const auto sdk_bin = scratch / "sdk" / "bin";
  fs::create_directories(sdk_bin);
  const auto fake_bin = testing::fake_sdk_dir() / "bin";
  const std::string hovc =
      "#!/bin/sh\necho 'hovc speaking'\nexec '" + (fake_bin / "hovc").string() + "' \"$@\"\n";
  scratch.write("sdk/bin/hovc",
                std::span(reinterpret_cast<const std::uint8_t*>(hovc.data()), hovc.size()));
  // Without execute permission the command could not start the script.
  fs::permissions(sdk_bin / "hovc", fs::perms::owner_all);
  fs::create_symlink(fake_bin / "hov-objdump", sdk_bin / "hov-objdump");

  // A separate process makes the command's buffered stdout and the script's echo share one output
  // stream, which is what the ordering check needs. PATH lets /bin/sh find echo.
  const auto result = testing::run_binary(
      command_line({"--sdk", (scratch / "sdk").string()}),
      {"NO_COLOR=1", "PATH=/usr/bin:/bin", "FAKE_SDK_OBJECT=" + (scratch / "fixture.o").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines;
  std::istringstream stream(result.out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // The ten lines are: start, compiling, the script's echo, artifact created, the five result
  // lines, and completion.
  ASSERT_EQ(lines.size(), 10u) << result.out;
  EXPECT_TRUE(lines[0].ends_with("starting command")) << result.out;
  EXPECT_NE(lines[1].find("compiling kernel"), std::string::npos) << result.out;
  EXPECT_EQ(lines[2], "hovc speaking");
  EXPECT_NE(lines[3].find("kernel artifact created"), std::string::npos) << result.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 9),
            result_lines_for("add"));
  EXPECT_TRUE(lines[9].ends_with("command completed")) << result.out;
}

}  // namespace
}  // namespace zuv::cli

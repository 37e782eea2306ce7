#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <sstream>

#include "support/elf_fixtures.hpp"
#include "support/scratch_dir.hpp"
#include "zuv/cli/commands/commands.hpp"
#include "zuv/elf/elf_error.hpp"

namespace zuv::cli {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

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

class KernelCompileTest : public ::testing::Test {
 protected:
  KernelCompileTest() { fs::create_directory(scratch / "log"); }

  std::string run_command(const KernelCompile& args) {
    std::ostringstream out;
    Environment env;
    Context context{out, env};
    run(args, context);
    return out.str();
  }

  KernelCompile args_for(const std::string& source) const {
    KernelCompile args;
    args.source = (scratch / source).string();
    args.output_directory = (scratch / "out").string();
    args.sdk = testing::fake_sdk_dir().string();
    return args;
  }

  testing::ScratchDir scratch;
  std::vector<std::uint8_t> object_bytes = testing::kernel_object();
  testing::ScopedEnv log_dir{"FAKE_SDK_LOG_DIR", (scratch / "log").string()};
  testing::ScopedEnv object{"FAKE_SDK_OBJECT", scratch.write("fixture.o", object_bytes).string()};
  testing::ScopedEnv hovc_exit{"FAKE_HOVC_EXIT", std::nullopt};
  testing::ScopedEnv hovc_signal{"FAKE_HOVC_SIGNAL", std::nullopt};
  testing::ScopedEnv extract_exit{"FAKE_EXTRACT_EXIT", std::nullopt};
  testing::ScopedEnv extract_signal{"FAKE_EXTRACT_SIGNAL", std::nullopt};
  testing::ScopedEnv metadata_exit{"FAKE_METADATA_EXIT", std::nullopt};
};

TEST_F(KernelCompileTest, PrintsPathsDigestSymbolsAndRelocations) {
  auto args = args_for("add.cpp");
  args.flags = {"--sdk", "-o", "x y"};
  const auto out = (scratch / "out").string();
  EXPECT_EQ(run_command(args), "object=" + out + "/add.o\n" + "metadata=" + out + "/add.json\n" +
                                   "sha256=" + sha256_hex(object_bytes) + "\n" +
                                   "defined=add,table\n"
                                   "relocations=[1, 4, 9]\n");
  const auto runs = testing::fake_sdk_runs(scratch / "log");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_THAT(runs[0], ElementsAre("hovc", "--target", "zuv21", "-O2", "--sdk", "-o", "x y", args.source, "-o",
                                   out + "/add.gp"));
}

TEST_F(KernelCompileTest, NamedKernelWithShellCharactersStaysLiteral) {
  auto args = args_for("add.cpp");
  args.name = "a b;$(touch pwned)|*";
  const auto lines = run_command(args);
  EXPECT_TRUE(lines.starts_with("object=" + (scratch / "out" / "a b;$(touch pwned)|*.o").string() + "\n"));
  EXPECT_TRUE(fs::exists(scratch / "out" / "a b;$(touch pwned)|*.gp"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(KernelCompileTest, KernelNameDefaultsToTheSourceStem) {
  struct Case {
    std::string source;
    std::string object;
  };
  for (const auto& c : {Case{"add.cpp", "add.o"}, Case{"lib.add.cpp", "lib.add.o"}, Case{".hidden", ".hidden.o"},
                        Case{"dir/..", ".o"}, Case{"kernel.cpp/", "kernel.o"}, Case{"bad\xff.cpp", "bad\xEF\xBF\xBD.o"}}) {
    KernelCompile args = args_for("");
    args.source = c.source;
    const auto lines = run_command(args);
    EXPECT_TRUE(lines.starts_with("object=" + (scratch / "out" / c.object).string() + "\n")) << c.source << lines;
  }
}

TEST_F(KernelCompileTest, EmptyListsPrintNothingAfterTheEqualsSign) {
  testing::ElfWriter bare;
  bare.add_section(testing::text_section({0, 0, 0, 0}));
  testing::ScopedEnv other{"FAKE_SDK_OBJECT", scratch.write("bare.o", bare.build()).string()};
  const auto out = run_command(args_for("add.cpp"));
  EXPECT_TRUE(out.ends_with("\ndefined=\nrelocations=[]\n")) << out;
}

TEST_F(KernelCompileTest, FailurePrintsNothing) {
  testing::ScopedEnv fail{"FAKE_HOVC_EXIT", "3"};
  std::ostringstream out;
  Environment env;
  Context context{out, env};
  try {
    run(args_for("add.cpp"), context);
    FAIL() << "kernel-compile succeeded";
  } catch (const elf::ElfError& error) {
    EXPECT_EQ(error.message(), "tool failed: hovc exited with exit status: 3");
  }
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace zuv::cli

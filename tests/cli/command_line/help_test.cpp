// Help and version: requested on standard output with status 0; a bare
// invocation prints the top-level help on standard error with status 2.
#include <gtest/gtest.h>

#include <set>

#include "support/run_cli.hpp"
#include "zuv/cli/command_line/command_table.hpp"

namespace zuv::cli {
namespace {

using testing::run_cli;

// Expected top-level help text. Subcommands appear in command table order, and only the built-in
// help entry carries a description.
const std::string kTopHelp =
    "Independent Tarnwell ZUV compiler and runtime\n"
    "\n"
    "Usage: zuv-cli <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  kernel-compile\n"
    "  object-inspect\n"
    "  object-link\n"
    "  exchange-plan\n"
    "  encoder-plan\n"
    "  encoder-reference\n"
    "  package-inspect\n"
    "  profile-inspect\n"
    "  profile-render\n"
    "  memory-inspect\n"
    "  package-extract-tile\n"
    "  package-import-zuvimg\n"
    "  package-elf-directory\n"
    "  device-probe\n"
    "  load\n"
    "  run-diagnostic\n"
    "  run-output\n"
    "  host-run\n"
    "  help                   Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n";

// ZUV_LOG=trace is set, yet standard error must equal the help exactly, so no log line may appear
// on it.
TEST(Help, BareInvocationPrintsHelpOnStandardErrorWithStatus2) {
  const auto result = run_cli({}, {{"ZUV_LOG", "trace"}});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, kTopHelp);
}

TEST(Help, RequestedHelpAndVersionGoToStandardOutputWithStatus0) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"}, kTopHelp},
      {{"-h"}, kTopHelp},
      {{"help"}, kTopHelp},
      {{"-V"}, "zuv-cli 0.1.0\n"},
      {{"--version"}, "zuv-cli 0.1.0\n"},
  };
  for (const auto& [args, expected] : cases) {
    // Logging is set up, but nothing is logged.
    const auto result = run_cli(args, {{"ZUV_LOG", "trace"}, {"ZUV_LOG_FORMAT", "json"}});
    EXPECT_EQ(result.status, 0) << args.front();
    EXPECT_EQ(result.out, expected) << args.front();
    EXPECT_EQ(result.err, "") << args.front();
  }
}

// The three invocations must print identical text. In "load p --help", help is printed even though
// two positionals are missing. --break-on-sync-tile is accepted by load but must not appear in its
// options list.
TEST(Help, SubcommandHelpListsValueNamesDefaultsAndNoHiddenOption) {
  const std::string expected =
      "Usage: zuv-cli load [OPTIONS] <PACKAGE> <BOOTLOADER> <CONFIGURATION>\n"
      "\n"
      "Arguments:\n"
      "  <PACKAGE>\n"
      "  <BOOTLOADER>\n"
      "  <CONFIGURATION>\n"
      "\n"
      "Options:\n"
      "      --final-mark <FINAL_MARK>  [default: 0]\n"
      "      --entry <ENTRY>\n"
      "      --device <DEVICE>          [default: /dev/zuv0]\n"
      "  -h, --help                     Print help\n";
  for (const auto& args :
       {std::vector<std::string>{"load", "-h"}, {"load", "p", "--help"}, {"help", "load"}}) {
    const auto result = run_cli(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
  }
}

// Shows --sdk as required in the usage line, its environment variable in the options list, and the
// flags after an optional "--" as a trailing list.
TEST(Help, KernelCompileShowsTheEnvironmentFallbackAndTrailingFlags) {
  const auto result = run_cli({"help", "kernel-compile"});
  EXPECT_EQ(result.out,
            "Usage: zuv-cli kernel-compile [OPTIONS] --sdk <SDK> <SOURCE> <OUTPUT_DIRECTORY> [-- "
            "<FLAGS>...]\n"
            "\n"
            "Arguments:\n"
            "  <SOURCE>\n"
            "  <OUTPUT_DIRECTORY>\n"
            "  [FLAGS]...\n"
            "\n"
            "Options:\n"
            "      --name <NAME>\n"
            "      --sdk <SDK>    [env: KESTRO_SDK_ENABLED]\n"
            "  -h, --help         Print help\n");
}

// Goes through every command table entry: "-o, --output" must appear exactly for the commands in
// with_short and nowhere else, and no help shows break-on-sync-tile.
TEST(Help, ShortOutputAppearsExactlyWhereTheTableHasIt) {
  const std::set<std::string_view> with_short = {
      "object-link",          "exchange-plan",         "encoder-plan",          "profile-render",
      "package-extract-tile", "package-import-zuvimg", "package-elf-directory", "run-output"};
  for (const auto& entry : command_table()) {
    const auto result = run_cli({"help", std::string(entry.spec.name)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.find("-o, --output") != std::string::npos,
              with_short.contains(entry.spec.name))
        << entry.spec.name;
    EXPECT_EQ(result.out.find("break-on-sync-tile"), std::string::npos) << entry.spec.name;
  }
}

// --version belongs to the top level only; after a subcommand it is an unknown argument with
// status 2.
TEST(Help, VersionOnlyAtTheTopLevel) {
  const auto result = run_cli({"encoder-reference", "--version"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(result.err.starts_with("error: unexpected argument '--version' found\n"))
      << result.err;
}

}  // namespace
}  // namespace zuv::cli

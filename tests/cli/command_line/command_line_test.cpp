// The command table: what each command line parses into.
#include <gtest/gtest.h>

#include <sstream>

#include "zuv/cli/command_line/parse.hpp"

namespace zuv::cli {
namespace {

// command is set only when parsing yields Arguments; status is set only from a ParseExit and
// otherwise stays 0.
struct Outcome {
  std::optional<Command> command;
  int status = 0;
  std::string out;
  std::string err;
};

// Captures whatever parse_command_line writes in string streams, so a test can check that a
// successful parse printed nothing.
Outcome parse(const std::vector<std::string>& args, const Environment& env = {}) {
  std::ostringstream out;
  std::ostringstream err;
  auto parsed = parse_command_line(args, env, out, err);
  Outcome outcome;
  if (auto* arguments = std::get_if<Arguments>(&parsed)) {
    outcome.command = arguments->command;
  } else {
    outcome.status = std::get<ParseExit>(parsed).status;
  }
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

struct Case {
  std::vector<std::string> args;
  Command expected;
};

// Each case must parse to exactly its expected command, and command_name must give back the first
// argument. Both streams must stay empty. The bracketed line makes empty and space-holding
// arguments visible in messages, for example {"load", ""} shows as "[load][]".
void expect_parses(const std::vector<Case>& cases, const Environment& env = {}) {
  for (const auto& c : cases) {
    const Outcome outcome = parse(c.args, env);
    std::string line;
    for (const auto& arg : c.args) line += "[" + arg + "]";
    // ASSERT returns from this function, so a failed parse ends the loop before *outcome.command
    // is read.
    ASSERT_TRUE(outcome.command.has_value()) << line << "\n" << outcome.err;
    EXPECT_EQ(*outcome.command, c.expected) << line;
    EXPECT_EQ(command_name(*outcome.command), c.args.front());
    EXPECT_EQ(outcome.out + outcome.err, "") << line;
  }
}

TEST(CommandLine, EverySubcommandWithEveryArgument) {
  // The cases mix value forms: "--sdk=/sdk", "-oout.html" with the value joined to the short name,
  // "-o=t.bin", a leading "+" on "+2", hex "0x1000" and positionals placed between options. They
  // also reach the upper limits 65535, 4294967295 and UINT64_MAX.
  expect_parses({
      {{"kernel-compile", "k.hov", "out", "--name", "kern", "--sdk=/sdk", "--", "-O2", "-g"},
       KernelCompile{"k.hov", "out", "kern", "/sdk", {"-O2", "-g"}}},
      {{"object-inspect", "a.o"}, ObjectInspect{"a.o"}},
      {{"object-link", "a.o", "--base", "0x1000", "b.o", "-o", "img", "--entry", "main", "--symbol",
        "x=1", "--symbol=y=0x20"},
       ObjectLink{{"a.o", "b.o"}, "img", 0x1000, "main", {{"x", 1}, {"y", 0x20}}}},
      {{"exchange-plan", "1", "-o", "plan.txt", "+2", "65535"},
       ExchangePlan{1, 2, 65535, "plan.txt"}},
      {{"encoder-plan", "--tiles", "1472", "--output", "plan.json"},
       EncoderPlan{"plan.json", 1472}},
      {{"encoder-reference"}, EncoderReference{}},
      {{"package-inspect", "p.zuvpkg"}, PackageInspect{"p.zuvpkg"}},
      {{"profile-inspect", "run.prof"}, ProfileInspect{"run.prof"}},
      {{"profile-render", "-oout.html", "run.prof"}, ProfileRender{"run.prof", "out.html"}},
      {{"memory-inspect", "m.prof", "--tile", "7"}, MemoryInspect{"m.prof", {7}}},
      {{"package-extract-tile", "p", "4294967295", "-o=t.bin"},
       PackageExtractTile{"p", 4294967295u, "t.bin"}},
      {{"package-import-zuvimg", "i.img", "h.txt", "--output", "p"},
       PackageImportZuvimg{"i.img", "h.txt", "p"}},
      {{"package-elf-directory", "dir", "-o", "p", "--external-syncs", "3"},
       PackageElfDirectory{"dir", "p", 3}},
      {{"device-probe", "--device", "/dev/zuv1"}, DeviceProbe{"/dev/zuv1"}},
      {{"load", "p", "b", "c", "--final-mark", "9", "--entry", "main", "--break-on-sync-tile", "4",
        "--device", "/dev/x"},
       Load{"p", "b", "c", 9, "main", {4}, "/dev/x"}},
      {{"run-diagnostic", "p", "b", "c", "weights", "--slice", "2", "--break-on-sync-tile", "1",
        "--device", "d"},
       RunDiagnostic{"p", "b", "c", "weights", {2}, {1}, "d"}},
      {{"run-output", "p", "b", "c", "-o", "o.bin", "--page-size", "8192", "--page-offset", "0x80",
        "--size", "18446744073709551615", "--entry", "e", "--device", "d"},
       RunOutput{"p", "b", "c", "o.bin", 8192, 0x80, UINT64_MAX, "e", "d"}},
      {{"host-run", "p", "b", "c", "call1", "--device", "d", "--input", "in=a.bin", "--output",
        "out=b.bin", "call2"},
       HostRun{"p", "b", "c", "d", {{"in", "a.bin"}}, {{"out", "b.bin"}}, {"call1", "call2"}}},
  });
}

// Options left out take the values listed here, for example base 0x4C000, tiles 64, page size
// 4096, page offset 64, size 4 and device /dev/zuv0. Optional text becomes nullopt and repeatable
// options become empty lists.
TEST(CommandLine, DefaultsGoThroughTheValueParsers) {
  expect_parses({
      {{"kernel-compile", "k", "o", "--sdk", "s"}, KernelCompile{"k", "o", std::nullopt, "s", {}}},
      {{"object-link", "a.o", "-o", "i", "--entry", "e"},
       ObjectLink{{"a.o"}, "i", 0x4C000, "e", {}}},
      {{"exchange-plan", "0", "0", "0"}, ExchangePlan{0, 0, 0, std::nullopt}},
      {{"encoder-plan", "-o", "p"}, EncoderPlan{"p", 64}},
      {{"memory-inspect", "m"}, MemoryInspect{"m", {}}},
      {{"package-elf-directory", "d", "-o", "p"}, PackageElfDirectory{"d", "p", 1}},
      {{"device-probe"}, DeviceProbe{"/dev/zuv0"}},
      {{"load", "p", "b", "c"}, Load{"p", "b", "c", 0, std::nullopt, {}, "/dev/zuv0"}},
      {{"run-diagnostic", "p", "b", "c", "x"},
       RunDiagnostic{"p", "b", "c", "x", {}, {}, "/dev/zuv0"}},
      {{"run-output", "p", "b", "c", "-o", "o"},
       RunOutput{"p", "b", "c", "o", 4096, 64, 4, std::nullopt, "/dev/zuv0"}},
      {{"host-run", "p", "b", "c", "call"}, HostRun{"p", "b", "c", "/dev/zuv0", {}, {}, {"call"}}},
  });
}

// Each repeatable option takes exactly one value per use and keeps duplicates in the order given.
// In "--tile 3 m.prof" the m.prof is therefore the positional, not a second tile.
TEST(CommandLine, RepeatableOptionsKeepOrderAndNeverTakeThePositionalAfterThem) {
  expect_parses({
      {{"memory-inspect", "--tile", "3", "m.prof", "--tile", "3", "--tile=1"},
       MemoryInspect{"m.prof", {3, 3, 1}}},
      {{"object-link", "--symbol", "b=2", "a.o", "--symbol", "a=1", "-o", "i", "--entry", "e"},
       ObjectLink{{"a.o"}, "i", 0x4C000, "e", {{"b", 2}, {"a", 1}}}},
      {{"run-diagnostic", "--slice", "5", "p", "b", "c", "x", "--slice", "0", "--slice", "5"},
       RunDiagnostic{"p", "b", "c", "x", {5, 0, 5}, {}, "/dev/zuv0"}},
      {{"host-run", "--input", "a=1", "p", "--input", "a=2", "b", "c", "--output", "o=x", "call"},
       HostRun{"p", "b", "c", "/dev/zuv0", {{"a", "1"}, {"a", "2"}}, {{"o", "x"}}, {"call"}}},
  });
}

// Once a position expects a value, the argument fills it whatever it looks like, even a subcommand
// name, a leading dash or "--". A lone "--" at the end changes nothing. An empty value with "="
// stays empty rather than taking the next argument.
TEST(CommandLine, ValuesAreTakenAsTypedWhateverTheyLookLike) {
  expect_parses({
      // A subcommand name in a value position is a value.
      {{"object-inspect", "load"}, ObjectInspect{"load"}},
      {{"object-inspect", "--", "-a.o"}, ObjectInspect{"-a.o"}},
      {{"object-inspect", "--", "--"}, ObjectInspect{"--"}},
      {{"object-inspect", "a.o", "--"}, ObjectInspect{"a.o"}},
      {{"host-run", "p", "b", "c", "--", "x", "--device"},
       HostRun{"p", "b", "c", "/dev/zuv0", {}, {}, {"x", "--device"}}},
      // A list that already has a value takes the values after "--" too.
      {{"host-run", "p", "b", "c", "x", "--", "-y"},
       HostRun{"p", "b", "c", "/dev/zuv0", {}, {}, {"x", "-y"}}},
      {{"object-link", "a.o", "-o", "i", "--entry", "e", "--", "-b.o"},
       ObjectLink{{"a.o", "-b.o"}, "i", 0x4C000, "e", {}}},
      {{"object-inspect", "++"}, ObjectInspect{"++"}},
      // Empty text is a value; "--entry=" does not take the next argument.
      {{"load", "p", "b", "c", "--entry="}, Load{"p", "b", "c", 0, "", {}, "/dev/zuv0"}},
      {{"load", "p", "--entry=", "b", "c"}, Load{"p", "b", "c", 0, "", {}, "/dev/zuv0"}},
      {{"load", "p", "b", "c", "--entry", ""}, Load{"p", "b", "c", 0, "", {}, "/dev/zuv0"}},
      {{"device-probe", "--device", "--entry"}, DeviceProbe{"--entry"}},
      // Paths are kept byte for byte.
      {{"object-inspect", "a\xFF b/../c"}, ObjectInspect{"a\xFF b/../c"}},
      {{"load", "p", "b", "c", "--entry", "h\xC3\xA9"},
       Load{"p", "b", "c", 0, "h\xC3\xA9", {}, "/dev/zuv0"}},
  });
}

// Every argument after the first separator becomes a flag verbatim, including later "--", option
// names and empty strings. A separator with nothing after it gives an empty flag list.
TEST(KernelCompile, FlagsAreExactlyTheArgumentsAfterTheSeparator) {
  expect_parses({
      {{"kernel-compile", "k", "o", "--sdk", "s", "--", "--sdk", "x", "--", "-h", ""},
       KernelCompile{"k", "o", std::nullopt, "s", {"--sdk", "x", "--", "-h", ""}}},
      {{"kernel-compile", "k", "--sdk", "s", "o", "--"},
       KernelCompile{"k", "o", std::nullopt, "s", {}}},
      // "--" taken as the value of --name is not the separator.
      {{"kernel-compile", "k", "o", "--sdk", "s", "--name", "--", "--", "-x"},
       KernelCompile{"k", "o", "--", "s", {"-x"}}},
  });
  // Arguments before the separator do not become flags.
  const Outcome extra = parse({"kernel-compile", "k", "o", "extra", "--sdk", "s", "--", "-x"});
  // 'extra' is a third positional before the separator, and kernel-compile has only two, so it is
  // a usage error with status 2.
  EXPECT_EQ(extra.status, 2);
  EXPECT_TRUE(extra.err.starts_with("error: unexpected argument 'extra' found\n")) << extra.err;
}

// KESTRO_SDK_ENABLED fills --sdk only when the option is absent; an explicit --sdk wins.
TEST(KernelCompile, SdkFallsBackToTheEnvironment) {
  const Environment env{{"KESTRO_SDK_ENABLED", "/opt/sdk"}};
  expect_parses(
      {{{"kernel-compile", "k", "o"}, KernelCompile{"k", "o", std::nullopt, "/opt/sdk", {}}},
       {{"kernel-compile", "k", "o", "--sdk", "/mine"},
        KernelCompile{"k", "o", std::nullopt, "/mine", {}}}},
      env);
  // With no environment and no --sdk, the argument is reported as missing in the
  // required-arguments list.
  const Outcome missing = parse({"kernel-compile", "k", "o"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(missing.err.starts_with(
      "error: the following required arguments were not provided:\n  --sdk <SDK>\n"))
      << missing.err;
  // An empty environment value does not count as absent: it fails as an empty value for --sdk.
  const Outcome empty = parse({"kernel-compile", "k", "o"}, {{"KESTRO_SDK_ENABLED", ""}});
  EXPECT_EQ(empty.status, 2);
  EXPECT_TRUE(
      empty.err.starts_with("error: a value is required for '--sdk <SDK>' but none was supplied\n"))
      << empty.err;
}

}  // namespace
}  // namespace zuv::cli

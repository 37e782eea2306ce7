// Usage errors: status 2, nothing on standard output (nothing logged), and on
// standard error a reason after "error: ", the usage line of the command
// concerned and a pointer to "--help".
#include <gtest/gtest.h>

#include "support/run_cli.hpp"

namespace zuv::cli {
namespace {

using testing::run_cli;

struct Case {
  std::vector<std::string> args;
  std::string reason;  // the first line after "error: "
};

// Only the first line of stderr is compared, so multi-line reasons such as the missing-arguments
// list are checked by their heading alone. If stderr had no newline, find gives npos and substr
// takes the whole text. Every error must end with the "--help" pointer after a blank line.
void expect_usage_errors(const std::vector<Case>& cases, const Environment& env = {}) {
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += "[" + arg + "]";
    const auto result = run_cli(c.args, env);
    EXPECT_EQ(result.status, 2) << line;
    EXPECT_EQ(result.out, "") << line;
    const std::string first = result.err.substr(0, result.err.find('\n'));
    EXPECT_EQ(first, "error: " + c.reason) << line;
    EXPECT_TRUE(result.err.ends_with("\n\nFor more information, try '--help'.\n")) << result.err;
  }
}

// A rejected value is reported with the argument's display name, the parser's message, the
// subcommand's usage line and the "--help" pointer.
TEST(UsageError, FullTextNamesValueArgumentAndUsageLine) {
  const auto result =
      run_cli({"object-link", "a.o", "-o", "img", "--entry", "main", "--base", "0x1g"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "error: invalid value '0x1g' for '--base <BASE>': invalid digit found in string\n"
            "\n"
            "Usage: zuv-cli object-link [OPTIONS] --output <OUTPUT> --entry <ENTRY> <OBJECTS>...\n"
            "\n"
            "For more information, try '--help'.\n");
}

TEST(UsageError, MissingArgumentsAreListedTogether) {
  // Every missing positional is listed in one error, and with trace logging set, nothing besides
  // the error reaches stderr.
  const auto result = run_cli({"load"}, {{"ZUV_LOG", "trace"}});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "error: the following required arguments were not provided:\n"
            "  <PACKAGE>\n"
            "  <BOOTLOADER>\n"
            "  <CONFIGURATION>\n"
            "\n"
            "Usage: zuv-cli load [OPTIONS] <PACKAGE> <BOOTLOADER> <CONFIGURATION>\n"
            "\n"
            "For more information, try '--help'.\n");
}

TEST(UsageError, UnknownCommandsAndArguments) {
  // Unknown subcommands stop parsing before a later --help is seen, and "--help=x" is rejected
  // because help takes no value. After "--", surplus positionals still count against the command:
  // exchange-plan takes three, so '4' is the first one too many. At the top level, "--" turns
  // "load" into a plain argument rather than a subcommand. Single-value options cannot be given
  // twice, whether with a space or with "=".
  expect_usage_errors({
      {{"nosuch"}, "unrecognized subcommand 'nosuch'"},
      {{"--bogus"}, "unexpected argument '--bogus' found"},
      {{"help", "nosuch"}, "unrecognized subcommand 'nosuch'"},
      {{"nosuch", "load", "--help"}, "unrecognized subcommand 'nosuch'"},
      {{"load", "p", "b", "c", "--help=x"}, "unexpected argument '--help' found"},
      {{"object-inspect", "a", "b"}, "unexpected argument 'b' found"},
      {{"object-inspect", "a", "--", "b"}, "unexpected argument 'b' found"},
      {{"object-inspect", "a", "--", "--"}, "unexpected argument '--' found"},
      {{"exchange-plan", "1", "--", "2", "3", "4"}, "unexpected argument '4' found"},
      {{"--", "load"}, "unexpected argument 'load' found"},
      {{"object-inspect", "--bogus=1", "a"}, "unexpected argument '--bogus' found"},
      {{"object-inspect", "a", "load"}, "unexpected argument 'load' found"},
      {{"exchange-plan", "1", "2", "3", "-V"}, "unexpected argument '-V' found"},
      {{"encoder-reference", "extra"}, "unexpected argument 'extra' found"},
      {{"host-run", "p", "b", "c"}, "the following required arguments were not provided:"},
      {{"object-link", "-o", "i", "--entry", "e"},
       "the following required arguments were not provided:"},
      {{"encoder-plan", "-o", "a", "-o", "b"},
       "the argument '--output <OUTPUT>' cannot be used multiple times"},
      {{"load", "p", "b", "c", "--entry", "a", "--entry=b"},
       "the argument '--entry <ENTRY>' cannot be used multiple times"},
  });
}

// Each of these commands lacks a single-path --output; host-run's --output takes NAME=PATH and has
// no short form.
TEST(UsageError, ShortOutputOnlyWhereOutputIsOnePath) {
  expect_usage_errors({
      {{"encoder-reference", "-o", "x"}, "unexpected argument '-o' found"},
      {{"device-probe", "-o", "x"}, "unexpected argument '-o' found"},
      {{"memory-inspect", "m", "-o", "x"}, "unexpected argument '-o' found"},
      {{"load", "p", "b", "c", "-o", "x"}, "unexpected argument '-o' found"},
      {{"host-run", "p", "b", "c", "call", "-o", "out=x"}, "unexpected argument '-o' found"},
  });
}

// Each message has the form "invalid value 'TEXT' for 'NAME': PARSER MESSAGE". Sender, --tiles and
// --tile report -1 or 65536 as outside 0..=65535, while --slice and --break-on-sync-tile report -1
// as an invalid digit. Hex such as 0x10 is refused where 0x is not accepted, and an upper-case 0X
// is refused everywhere.
TEST(UsageError, RejectedValuesNameValueArgumentAndParserMessage) {
  expect_usage_errors({
      {{"exchange-plan", "65536", "1", "1"},
       "invalid value '65536' for '<SENDER>': 65536 is not in 0..=65535"},
      {{"exchange-plan", "-1", "1", "1"},
       "invalid value '-1' for '<SENDER>': -1 is not in 0..=65535"},
      {{"encoder-plan", "-o", "p", "--tiles", "-1"},
       "invalid value '-1' for '--tiles <TILES>': -1 is not in 0..=65535"},
      {{"exchange-plan", "1", "2", "4294967296"},
       "invalid value '4294967296' for '<COUNT>': 4294967296 is not in 0..=4294967295"},
      {{"exchange-plan", "1", "2", "-9223372036854775809"},
       "invalid value '-9223372036854775809' for '<COUNT>': number too small to fit in target type"},
      {{"exchange-plan", "0x10", "1", "1"},
       "invalid value '0x10' for '<SENDER>': invalid digit found in string"},
      {{"exchange-plan", " 5", "1", "1"},
       "invalid value ' 5' for '<SENDER>': invalid digit found in string"},
      {{"exchange-plan", "", "1", "1"},
       "invalid value '' for '<SENDER>': cannot parse integer from empty string"},
      {{"encoder-plan", "-o", "p", "--tiles", "99999999999999999999"},
       "invalid value '99999999999999999999' for '--tiles <TILES>': number too large to fit in target type"},
      {{"package-extract-tile", "p", "+", "-o", "t"},
       "invalid value '+' for '<PHYSICAL_TILE>': invalid digit found in string"},
      {{"run-diagnostic", "p", "b", "c", "x", "--slice", "-1"},
       "invalid value '-1' for '--slice <SLICE>': invalid digit found in string"},
      {{"run-output", "p", "b", "c", "-o", "o", "--page-offset", "0X40"},
       "invalid value '0X40' for '--page-offset <PAGE_OFFSET>': invalid digit found in string"},
      {{"run-output", "p", "b", "c", "-o", "o", "--page-size", "18446744073709551616"},
       "invalid value '18446744073709551616' for '--page-size <PAGE_SIZE>': number too large to fit in target type"},
      {{"object-link", "a.o", "-o", "i", "--entry", "e", "--symbol", "foo"},
       "invalid value 'foo' for '--symbol <SYMBOL>': expected NAME=VALUE"},
      {{"object-link", "a.o", "-o", "i", "--entry", "e", "--symbol=start="},
       "invalid value 'start=' for '--symbol <SYMBOL>': cannot parse integer from empty string"},
      {{"host-run", "p", "b", "c", "call", "--input", "in="},
       "invalid value 'in=' for '--input <INPUT>': expected non-empty NAME=PATH"},
      {{"host-run", "p", "b", "c", "call", "--output", "x"},
       "invalid value 'x' for '--output <OUTPUT>': expected NAME=PATH"},
      {{"memory-inspect", "m", "--tile", "65536"},
       "invalid value '65536' for '--tile <TILE>': 65536 is not in 0..=65535"},
      {{"load", "p", "b", "c", "--break-on-sync-tile", "x"},
       "invalid value 'x' for '--break-on-sync-tile <BREAK_ON_SYNC_TILE>': invalid digit found in string"},
  });
}

// For these arguments an empty string counts as a missing value, whether positional, joined with
// "=" after a long or short name, or given as a separate argument. Text values such as load's
// --entry accept empty strings instead.
TEST(UsageError, EmptyPathsAndMissingValues) {
  expect_usage_errors({
      {{"object-inspect", ""}, "a value is required for '<OBJECT>' but none was supplied"},
      {{"encoder-plan", "--output="},
       "a value is required for '--output <OUTPUT>' but none was supplied"},
      {{"encoder-plan", "-o", ""},
       "a value is required for '--output <OUTPUT>' but none was supplied"},
      {{"encoder-plan", "-o="},
       "a value is required for '--output <OUTPUT>' but none was supplied"},
      {{"encoder-plan", "--output"},
       "a value is required for '--output <OUTPUT>' but none was supplied"},
      // "--output=" never takes the next argument, which could be an input file.
      {{"profile-render", "--output=", "in.prof"},
       "a value is required for '--output <OUTPUT>' but none was supplied"},
      {{"object-link", "a.o", "-o", "i", "--entry"},
       "a value is required for '--entry <ENTRY>' but none was supplied"},
  });
}

// Text values must be valid UTF-8, including trailing flags and the name half of --input, while
// paths keep arbitrary bytes.
TEST(UsageError, TextMustBeUtf8) {
  expect_usage_errors({
      {{"load", "p", "b", "c", "--entry", "\xFF"},
       "invalid UTF-8 was detected in one or more arguments"},
      {{"run-diagnostic", "p", "b", "c", "bind\xC3"},
       "invalid UTF-8 was detected in one or more arguments"},
      {{"kernel-compile", "k", "o", "--sdk", "s", "--", "-D\xFF"},
       "invalid UTF-8 was detected in one or more arguments"},
      {{"host-run", "p", "b", "c", "call", "--input", "\xFF=x"},
       "invalid UTF-8 was detected in one or more arguments"},
  });
}

}  // namespace
}  // namespace zuv::cli

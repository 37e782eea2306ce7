/*
 * Checks parse_host_manifest on manifest text that must open with a version-1 header, followed by
 * page, attach, command, startup-mark, call, input and output lines, with blank lines and #
 * comments skipped. Well-formed text is compared whole against an expected HostExchange. Malformed
 * text goes through failure_of, which turns the thrown HostManifestError into its message so each
 * case reads as a string. The cases fix which Unicode blanks split tokens, that CRLF endings parse
 * like LF ones, and that the first fault decides the message.
 */
#include "zuv/cli/host_manifest.hpp"

#include <gtest/gtest.h>

namespace zuv::cli {
namespace {

using package::HostCall;
using package::HostExchange;
using package::HostPage;
using package::HostSlice;

// Returns the thrown HostManifestError's message, or "parsed" when the text is accepted.
// Exceptions of any other type leave this function.
std::string failure_of(std::string_view text) {
  try {
    parse_host_manifest(text);
  } catch (const HostManifestError& e) {
    return e.message();
  }
  return "parsed";
}

// startup-mark and command take their last value (9, then page 1 at the largest 64-bit offset).
// page and attach lines pile up in order, duplicates kept, and "+3" reads as 3. An input or output
// line joins the first call with its name: the output line after "call run 9 9" still lands on the
// "run 1 7" call, so the second run call has no slices.
TEST(HostManifest, ReadsEveryDirective) {
  const HostExchange exchange = parse_host_manifest(
      "# exchange of the test kernel\n"
      "\n"
      "  ZUV-HOST-EXCHANGE\t1   # header\n"
      "startup-mark 5\n"
      "page 0 4096\n"
      "page 1 4096 # comment after three tokens\n"
      "page 0 8192\n"
      "attach +3\n"
      "attach 1\n"
      "command 0 64\n"
      "call run 1 7\n"
      "input run 0 0 0 16\n"
      "call run 9 9\n"
      "output run 0 16 0 16\n"
      "call walk 2 0\n"
      "startup-mark 9\n"
      "command 1 18446744073709551615");
  const HostExchange expected{
      .startup_mark = 9,
      .command_page = 1,
      .command_offset = 18446744073709551615u,
      .pages = {HostPage{0, 4096}, HostPage{1, 4096}, HostPage{0, 8192}},
      .attach_order = {3, 1},
      .calls = {HostCall{"run", 1, 7, {HostSlice{0, 0, 0, 16}}, {HostSlice{0, 16, 0, 16}}},
                HostCall{"run", 9, 9, {}, {}}, HostCall{"walk", 2, 0, {}, {}}}};
  EXPECT_EQ(exchange, expected);
}

// With nothing after the header, every field keeps its default value.
TEST(HostManifest, HeaderAloneGivesTheEmptyDescription) {
  EXPECT_EQ(parse_host_manifest("ZUV-HOST-EXCHANGE 1"), HostExchange{});
}

// The CRLF copy swaps each \n for \r\n, so both texts must give the same exchange.
TEST(HostManifest, CarriageReturnLineEndsAndUnicodeBlanksSeparate) {
  const std::string lf = "ZUV-HOST-EXCHANGE 1\npage 2 4096\ncall go 3 1\ninput go 2 0 8 4\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(parse_host_manifest(crlf), parse_host_manifest(lf));
  // U+3000, U+00A0, U+2009, U+0085 and a vertical tab between tokens; U+200B
  // (zero-width space) is not white space and stays part of the token.
  EXPECT_EQ(parse_host_manifest("\xE3\x80\x80ZUV-HOST-EXCHANGE\xC2\xA0"
                                "1\n"
                                "page\xE2\x80\x89"
                                "2\xC2\x85\v4096\xE2\x80\xA8\n"
                                "call go 3 1\ninput go 2 0 8 4"),
            parse_host_manifest(lf));
  // The zero-width space sticks to "2", so the line has the right number of tokens. Converting
  // that token fails, which gives the conversion's message without a line number.
  EXPECT_EQ(failure_of("ZUV-HOST-EXCHANGE 1\npage 2\xE2\x80\x8B 4096"),
            "invalid digit found in string");
}

TEST(HostManifest, EveryUnicodeWhiteSpaceSeparatesTokensAndNothingElse) {
  const std::string header = "ZUV-HOST-EXCHANGE 1\n";
  // U+0085, U+00A0, U+1680, U+2000, U+2005, U+200A, U+2028, U+2029, U+202F,
  // U+205F, U+3000 and the ASCII ones.
  std::vector<std::string> white = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
                                    "\xE2\x80\x85", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char c : std::string_view(" \t\v\f\r")) white.emplace_back(1, c);
  for (const std::string& blank : white) {
    EXPECT_EQ(parse_host_manifest(header + "attach" + blank + "7").attach_order,
              std::vector<std::uint32_t>{7})
        << ::testing::PrintToString(blank);
  }
  // Other format characters, a lone continuation byte, an overlong blank and
  // sequences cut short stay part of their token.
  const std::string other[] = {"\xE2\x80\x8B", "\xE1\xA0\x8E", "\xEF\xBB\xBF", "\xC2\x84",
                               "\x85",         "\xC0\xA0",     "\xE2\x80",     "\xC2"};
  for (const std::string& byte_run : other) {
    const std::string line = "attach" + byte_run + "7";
    EXPECT_EQ(failure_of(header + line), "host manifest line 2: " + line)
        << ::testing::PrintToString(byte_run);
  }
}

struct FailureCase {
  const char* text;
  const char* expected;
};

const FailureCase kFailures[] = {
    {"", "empty host manifest"},
    {"# only a comment\n\n   \t\n# ZUV-HOST-EXCHANGE 1\n", "empty host manifest"},
    {"\n# old format\nZUV-HOST-EXCHANGE 2\n", "host manifest line 3: ZUV-HOST-EXCHANGE 2"},
    {"zuv-host-exchange 1", "host manifest line 1: zuv-host-exchange 1"},
    {"ZUV-HOST-EXCHANGE 1 extra", "host manifest line 1: ZUV-HOST-EXCHANGE 1 extra"},
    {"page 0 4096\nZUV-HOST-EXCHANGE 1", "host manifest line 1: page 0 4096"},
    {"ZUV-HOST-EXCHANGE 1\nZUV-HOST-EXCHANGE 1", "host manifest line 2: ZUV-HOST-EXCHANGE 1"},
    {"ZUV-HOST-EXCHANGE 1\r\n\r\n  page 1   # too few tokens\r\n", "host manifest line 3: page 1"},
    {"ZUV-HOST-EXCHANGE 1\nPage 1 4096", "host manifest line 2: Page 1 4096"},
    {"ZUV-HOST-EXCHANGE 1\nstartup-mark 1 2", "host manifest line 2: startup-mark 1 2"},
    {"ZUV-HOST-EXCHANGE 1\ncall run 1", "host manifest line 2: call run 1"},
    {"ZUV-HOST-EXCHANGE 1\ninput walk 0 0 0 16", "host manifest line 2: input walk 0 0 0 16"},
    {"ZUV-HOST-EXCHANGE 1\noutput walk x 0 0 16\ncall walk 1 1",
     "host manifest line 2: output walk x 0 0 16"},
    {"ZUV-HOST-EXCHANGE 1\ncall walk 1 1\ninput walk 0 0 0",
     "host manifest line 3: input walk 0 0 0"},
    {"ZUV-HOST-EXCHANGE 1\nattach 4294967296", "number too large to fit in target type"},
    {"ZUV-HOST-EXCHANGE 1\nattach 4294967295\nattach -1", "invalid digit found in string"},
    // Digits are read left to right: the first fault decides.
    {"ZUV-HOST-EXCHANGE 1\nattach 42949672960x", "number too large to fit in target type"},
    {"ZUV-HOST-EXCHANGE 1\npage 0 18446744073709551616", "number too large to fit in target type"},
    {"ZUV-HOST-EXCHANGE 1\npage 0 0x10", "invalid digit found in string"},
    {"ZUV-HOST-EXCHANGE 1\ncommand 1k 0", "invalid digit found in string"},
    {"ZUV-HOST-EXCHANGE 1\nstartup-mark +", "invalid digit found in string"},
    {"ZUV-HOST-EXCHANGE 1\ncall run ++1 0", "invalid digit found in string"},
    // Numbers are converted in token order: the page is checked first.
    {"ZUV-HOST-EXCHANGE 1\ncall run 1 1\ninput run 4294967296 x 0 0",
     "number too large to fit in target type"},
    {"ZUV-HOST-EXCHANGE 1\npage x 99999999999999999999", "invalid digit found in string"},
};

TEST(HostManifest, FailsWithTheMessageOfTheFirstFault) {
  for (const FailureCase& c : kFailures) EXPECT_EQ(failure_of(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace zuv::cli

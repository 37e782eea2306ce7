/*
 * Checks the exchange-plan command through run_command. It covers the two plan rows for tiles 0
 * and 1 with count 1, and the same text written to an output file with a result line printed
 * instead. Planner errors are thrown as ExchangeError and file errors as SystemError, and the last
 * test checks format_plan_row's word layout. Each test owns a scratch directory, and every failure
 * case checks that the stream stayed empty.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/run_command.hpp"
#include "support/scratch_dir.hpp"
#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/plan_row.hpp"
#include "zuv/exchange/error.hpp"

namespace zuv::cli {
namespace {

const std::string kPlanText =
    "sender 0: 0x41800003 0x40a0008b 0x78000001 0x43a00000 0x00000000 0x00000000 0x00000000 "
    "0x00000000 0x00000000\n"
    "receiver 1: 0x00000001 0x41800003 0x641c0000 0x64000640 0x61900000 0x40a00005 0x43a00000 "
    "0x00000000 0x00000000\n";

using zuv::testing::read_text;
using zuv::testing::run_command;

class ExchangePlanCommand : public ::testing::Test {
 protected:
  zuv::testing::ScratchDir dir_;
};

TEST_F(ExchangePlanCommand, PrintsBothRows) {
  // ExchangePlan takes a sender, a receiver, a count and an optional output path. With no path,
  // the plan rows themselves are the output.
  EXPECT_EQ(run_command(ExchangePlan{0, 1, 1, std::nullopt}), kPlanText);
}

TEST_F(ExchangePlanCommand, WritesTheSameTextToTheOutputFile) {
  const std::string path = (dir_ / "plan.txt").string();
  {
    std::ofstream old(path);
    old << std::string(1000, 'x');  // a longer file is truncated
  }
  EXPECT_EQ(run_command(ExchangePlan{0, 1, 1, path}),
            "sender=0 receiver=1 count=1 output=" + path + "\n");
  EXPECT_EQ(read_text(path), kPlanText);
}

TEST_F(ExchangePlanCommand, ResultLineShowsAPathThatIsNotUtf8Lossily) {
  // 0xFF cannot start a UTF-8 sequence. The file is written under the raw name, while the result
  // line shows EF BF BD, the replacement character.
  const std::string path = (dir_ / "plan\xff.txt").string();
  const std::string shown = (dir_ / "plan\xef\xbf\xbd.txt").string();
  EXPECT_EQ(run_command(ExchangePlan{0, 1, 1, path}),
            "sender=0 receiver=1 count=1 output=" + shown + "\n");
  EXPECT_EQ(read_text(path), kPlanText);
}

TEST_F(ExchangePlanCommand, PlannerFailuresPassUnchangedAndTouchNothing) {
  struct Case {
    ExchangePlan args;
    std::string message;
  };
  const std::string path = (dir_ / "plan.txt").string();
  // Count must lie in 1..=4148 and tiles must be below 1472. Equal endpoints are reported before
  // their range, as 1472 twice gives the distinct error.
  const Case cases[] = {
      {{0, 1, 0, path}, "exchange count 0 is outside 1..=4148"},
      {{0, 1, 4149, path}, "exchange count 4149 is outside 1..=4148"},
      {{1472, 1472, 1, path}, "exchange endpoints must be distinct"},
      {{1472, 0, 1, path}, "logical tile 1472 is out of range"},
      {{0, 1472, 1, path}, "logical tile 1472 is out of range"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    try {
      run_command(c.args, out);
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const exchange::ExchangeError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
    EXPECT_EQ(out.str(), "");
    // No planner failure may leave a file at the path, so none of them creates it.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // The largest tile with the largest count is accepted.
  EXPECT_NO_THROW(run_command(ExchangePlan{1471, 0, 4148, std::nullopt}));
}

TEST_F(ExchangePlanCommand, OutputFailuresAreTheSystemErrorWithoutResultLine) {
  struct Case {
    std::string path;
    int error_number;
  };
  const Case cases[] = {
      {dir_.path().string(), EISDIR},
      {(dir_ / "missing" / "plan.txt").string(), ENOENT},
      {"/dev/full", ENOSPC},  // fails at write
  };
  for (const Case& c : cases) {
    if (c.path == "/dev/full" && !std::filesystem::exists(c.path)) continue;
    std::ostringstream out;
    try {
      run_command(ExchangePlan{0, 1, 1, c.path}, out);
      ADD_FAILURE() << "no failure for " << c.path;
    } catch (const SystemError& error) {
      EXPECT_EQ(error.error_number(), c.error_number) << c.path;
      // The message is the bare strerror text, with no path in it.
      EXPECT_EQ(error.message(), std::strerror(c.error_number));
    }
    EXPECT_EQ(out.str(), "") << c.path;
  }
}

TEST(FormatPlanRow, EightDigitsPerWord) {
  EXPECT_EQ(format_plan_row({}), "");
  const std::array<std::uint32_t, 1> four{4};
  EXPECT_EQ(format_plan_row(four), " 0x00000004");
  // Only two words are given, so the remaining seven are zero. Each word is a space, 0x and eight
  // lowercase digits, 11 characters in all, so nine words give 99.
  const std::array<std::uint32_t, 9> row{0xFFFFFFFF, 0x43A00000};
  const std::string text = format_plan_row(row);
  EXPECT_EQ(text.size(), 99u);
  EXPECT_EQ(text.substr(0, 22), " 0xffffffff 0x43a00000");
}

}  // namespace
}  // namespace zuv::cli

/*
 * Checks format_nine_decimals, the 2048-value input that encoder_reference_input builds, and the
 * line that the encoder-reference subcommand prints.
 */
#include "zuv/cli/commands/encoder_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/run_cli.hpp"
#include "zuv/cli/commands/fixed_decimal.hpp"

namespace zuv::cli {
namespace {

// The cases show the sign kept for -0.0 and for -1e-12, and 2^-31 rounding to zero. They also show
// 16777217 stored as 16777216 in a float, the float maximum written in full, and NaN printed
// without a sign.
TEST(FormatNineDecimals, RoundsTheExactValueTiesToEven) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0.000000000"},
      {-0.0f, "-0.000000000"},
      {-1e-12f, "-0.000000000"},
      {1.5f, "1.500000000"},
      {-2.25f, "-2.250000000"},
      {0.1f, "0.100000001"},                       // 0.100000001490116...
      {std::ldexp(1.0f, -10), "0.000976562"},      // 0.0009765625: tie, 2 is even
      {3 * std::ldexp(1.0f, -10), "0.002929688"},  // 0.0029296875: tie, 7 is odd
      {std::ldexp(1.0f, -31), "0.000000000"},
      {16777217.0f, "16777216.000000000"},
      {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.000000000"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_nine_decimals(c.value), c.text) << c.text;
}

TEST(EncoderReferenceCommand, InputIsMultiplesOfOneOver128) {
  // Each value is k/128: -0.8984375 is -115/128 and -0.9765625 is -125/128, and all values lie in
  // [-1, 1].
  auto input = encoder_reference_input(2048);
  ASSERT_EQ(input.size(), 2048u);
  EXPECT_EQ(input[0], -1.0f);
  EXPECT_EQ(input[1], -0.8984375f);
  EXPECT_EQ(input[20], -0.9765625f);
  for (float value : input) {
    EXPECT_GE(value, -1.0f);
    EXPECT_LE(value, 1.0f);
  }
}

TEST(EncoderReferenceProgram, PrintsTheSameLineOnEveryRun) {
  // Pins the exact bits of the host arithmetic: any change in operation order,
  // contraction or rounding of the formatter shows up here.
  const std::vector<std::string> expected{
      "elements=2048 checksum=-508.963409424 min=-24.064968109 max=24.023117065"};
  // Two runs in one process must print the same line, so nothing one run leaves behind can change
  // the next.
  for (int run = 0; run < 2; ++run) {
    const auto result = testing::run_cli({"encoder-reference"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testing::result_lines(result.out), expected);
  }
}

}  // namespace
}  // namespace zuv::cli

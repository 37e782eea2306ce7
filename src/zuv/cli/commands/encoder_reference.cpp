/*
 * Runs the encoder reference on deterministic weights and a fixed input. It then prints the
 * element count, sum, minimum and maximum of the output, each to nine decimals.
 */
#include "zuv/cli/commands/encoder_reference.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/fixed_decimal.hpp"
#include "zuv/compiler/encoder.hpp"
#include "zuv/compiler/reference.hpp"

namespace zuv::cli {

std::vector<float> encoder_reference_input(std::uint64_t count) {
  std::vector<float> input(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // 13 and 257 are coprime, so over 257 consecutive indices the numerator takes each value once;
    // i = 1 gives (13 - 128) / 128 = -0.8984375.
    input[i] = (static_cast<float>((13 * i) % 257) - 128.0f) / 128.0f;
  }
  return input;
}

void run(const EncoderReference&, Context& context) {
  const compiler::EncoderConfig config;
  const auto weights = compiler::EncoderWeights::deterministic(config);
  // The input length is sequence times hidden from the default config.
  const auto input = encoder_reference_input(config.sequence * config.hidden);
  const auto output = compiler::encoder_reference(config, input, weights);

  // The checksum starts from -0.0 so that it stays -0.0 over negative zeros;
  // NaN values make it NaN, while fmin/fmax skip them.
  float checksum = -0.0f;
  // Starting at +inf and -inf means an empty output prints min=inf and max=-inf, with checksum
  // -0.000000000.
  float minimum = std::numeric_limits<float>::infinity();
  float maximum = -std::numeric_limits<float>::infinity();
  for (float value : output) {
    checksum = checksum + value;
    minimum = std::fmin(minimum, value);
    maximum = std::fmax(maximum, value);
  }
  context.out << fmt::format("elements={} checksum={} min={} max={}\n", output.size(),
                             format_nine_decimals(checksum), format_nine_decimals(minimum),
                             format_nine_decimals(maximum));
}

}  // namespace zuv::cli

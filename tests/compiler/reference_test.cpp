#include "zuv/compiler/reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "zuv/compiler/error.hpp"

namespace zuv::compiler {
namespace {

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(HostMatmul, MultipliesExactly) {
  EXPECT_EQ(matmul({1, 2, 3, 4}, {5, 6, 7, 8}, 2, 2, 2), (std::vector<float>{19, 22, 43, 50}));
}

TEST(HostMatmul, RoundsEveryProductBeforeAddingIt) {
  // a * a = 1 + 2^-11 + 2^-24 exactly, which rounds to 1 + 2^-11; added to
  // -(1 + 2^-11) the rounded sum is 0, while a fused multiply-add keeps 2^-24.
  const float a = 1.0f + std::ldexp(1.0f, -12);
  const float b = 1.0f + std::ldexp(1.0f, -11);
  auto dot = matmul({-1.0f, a}, {b, a}, 1, 2, 1);
  ASSERT_EQ(dot.size(), 1u);
  EXPECT_EQ(dot[0], 0.0f) << "products were contracted into fused multiply-adds";
}

TEST(HostLayerNorm, NormalisesEachRow) {
  auto out = layer_norm({1, 2, 3, 4, 7, 7, 7, 7}, 2, 4, 0.0f);
  const float scale = 1.0f / std::sqrt(1.25f);
  EXPECT_EQ(out[0], -1.5f * scale);
  EXPECT_EQ(out[1], -0.5f * scale);
  EXPECT_EQ(out[2], 0.5f * scale);
  EXPECT_EQ(out[3], 1.5f * scale);
  auto constant = layer_norm({7, 7, 7, 7}, 1, 4, 1e-5f);
  for (float value : constant) EXPECT_EQ(value, 0.0f);
}

TEST(HostLayerNorm, SumsStartFromNegativeZero) {
  // The mean of a row of negative zeros stays -0.0, so -0.0 - mean is +0.0;
  // a sum started from +0.0 would give -0.0 - (+0.0) = -0.0 instead.
  auto out = layer_norm({-0.0f, -0.0f}, 1, 2, 1.0f);
  EXPECT_TRUE(same_bits(out[0], 0.0f));
  EXPECT_TRUE(same_bits(out[1], 0.0f));
}

TEST(HostSoftmax, NormalisesRowsAndPropagatesNan) {
  std::vector<float> values{0, 0, 1, std::numeric_limits<float>::quiet_NaN(), 2};
  softmax_rows(values, 1, 2);
  EXPECT_EQ(values[0], 0.5f);
  EXPECT_EQ(values[1], 0.5f);
  std::vector<float> with_nan{1, std::numeric_limits<float>::quiet_NaN(), 2};
  softmax_rows(with_nan, 1, 3);
  for (float value : with_nan) EXPECT_TRUE(std::isnan(value));
}

TEST(HostGelu, SaturatesToTheInputAndNegativeZero) {
  EXPECT_EQ(gelu(0.0f), 0.0f);
  EXPECT_EQ(gelu(10.0f), 10.0f);
  EXPECT_TRUE(same_bits(gelu(-10.0f), -0.0f));
}

TEST(EncoderReference, RefusesMismatchedInputAndHeadsThatDoNotDivideHidden) {
  EncoderConfig config;
  auto weights = EncoderWeights::deterministic(config);
  auto message = [&](EncoderConfig c, std::size_t size) -> std::string {
    try {
      encoder_reference(c, std::vector<float>(size, 0.0f), weights);
    } catch (const CompileError& error) {
      return error.what();
    }
    return "";
  };
  EXPECT_EQ(message(config, 2047), "invalid graph: encoder input size mismatch");
  EXPECT_EQ(message(config, 2049), "invalid graph: encoder input size mismatch");
  EXPECT_EQ(message(config, 0), "invalid graph: encoder input size mismatch");
  EXPECT_EQ(message({32, 64, 0, 256}, 2048), "invalid graph: invalid encoder dimensions");
  EXPECT_EQ(message({32, 64, 3, 256}, 2048), "invalid graph: invalid encoder dimensions");
  EXPECT_EQ(message({32, 64, 4, 128}, 2048), "invalid graph: encoder weight size mismatch");
}

TEST(EncoderReference, IsBitReproducible) {
  EncoderConfig config;
  auto weights = EncoderWeights::deterministic(config);
  std::vector<float> input(2048);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 7) - 3.0f;
  auto first = encoder_reference(config, input, weights);
  auto second = encoder_reference(config, input, weights);
  ASSERT_EQ(first.size(), 2048u);
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
  for (float value : first) EXPECT_TRUE(std::isfinite(value));
}

}  // namespace
}  // namespace zuv::compiler

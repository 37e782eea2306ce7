#include "zuv/compiler/reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

std::uint32_t bits_of(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The expected bits come from this stand-alone C program, written from the
// layer's definition alone (cc -std=c11 -ffp-contract=off ref.c -lm; the
// same output at -O0 and -O2):
//
//   #include <math.h>
//   #include <stdio.h>
//   #include <string.h>
//   enum { S = 3, H = 4, NH = 2, D = H / NH, F = 3 };
//   static void fill(float *m, unsigned rows, unsigned cols, unsigned salt) {
//     const float den = sqrtf(50.0f * (float)rows);
//     for (unsigned i = 0; i < rows * cols; i++) m[i] = ((float)((17 * i + 31 * salt) % 101)
//     - 50.0f) / den;
//   }
//   static void mul(const float *a, const float *b, float *c, int n, int k, int m) {
//     for (int r = 0; r < n; r++)
//       for (int j = 0; j < m; j++) {
//         float acc = 0.0f;
//         for (int i = 0; i < k; i++) acc += a[r * k + i] * b[i * m + j];
//         c[r * m + j] = acc;
//       }
//   }
//   static void norm(const float *x, float *y) {
//     for (int r = 0; r < S; r++) {
//       float sum = -0.0f, var = -0.0f;
//       for (int c = 0; c < H; c++) sum += x[r * H + c];
//       const float mean = sum / (float)H;
//       for (int c = 0; c < H; c++) var += (x[r * H + c] - mean) * (x[r * H + c] - mean);
//       const float scale = 1.0f / sqrtf(var / (float)H + 1e-5f);
//       for (int c = 0; c < H; c++) y[r * H + c] = (x[r * H + c] - mean) * scale;
//     }
//   }
//   int main(void) {
//     float x[S * H] = {0.5f, -1, 2, 0.25f, 1.5f, 3, -2, -0.5f, -1, 0, 1, 4};
//     float wq[H * H], wk[H * H], wv[H * H], wo[H * H], w1[H * F], w2[F * H];
//     float n1[S * H], q[S * H], k[S * H], v[S * H], ctx[S * H], p[S * H], r1[S * H], n2[S * H],
//     up[S * F], dn[S * H]; fill(wq, H, H, 1), fill(wk, H, H, 2), fill(wv, H, H, 3), fill(wo, H, H,
//     4), fill(w1, H, F, 5), fill(w2, F, H, 6); norm(x, n1), mul(n1, wq, q, S, H, H), mul(n1, wk,
//     k, S, H, H), mul(n1, wv, v, S, H, H); for (int h = 0; h < NH; h++) {
//       float sc[S * S];
//       for (int i = 0; i < S; i++) {
//         float max = -INFINITY, total = 0.0f;
//         for (int j = 0; j < S; j++) {
//           float acc = 0.0f;
//           for (int t = 0; t < D; t++) acc += q[i * H + h * D + t] * k[j * H + h * D + t];
//           sc[i * S + j] = acc / sqrtf((float)D);
//           max = fmaxf(max, sc[i * S + j]);
//         }
//         for (int j = 0; j < S; j++) total += sc[i * S + j] = expf(sc[i * S + j] - max);
//         for (int j = 0; j < S; j++) sc[i * S + j] /= total;
//       }
//       for (int i = 0; i < S; i++)
//         for (int t = 0; t < D; t++) {
//           float acc = 0.0f;
//           for (int j = 0; j < S; j++) acc += sc[i * S + j] * v[j * H + h * D + t];
//           ctx[i * H + h * D + t] = acc;
//         }
//     }
//     mul(ctx, wo, p, S, H, H);
//     for (int i = 0; i < S * H; i++) r1[i] = x[i] + p[i];
//     norm(r1, n2), mul(n2, w1, up, S, H, F);
//     for (int i = 0; i < S * F; i++) {
//       const float a = up[i];
//       up[i] = 0.5f * a * (1.0f + tanhf(0.7978846f * (a + 0.044715f * (a * (a * a)))));
//     }
//     mul(up, w2, dn, S, F, H);
//     for (int i = 0; i < S * H; i++) {
//       const float out = r1[i] + dn[i];
//       unsigned bits;
//       memcpy(&bits, &out, 4);
//       printf("0x%08x%s", bits, i % 4 == 3 ? ",\n" : ", ");
//     }
//     return 0;
//   }
TEST(EncoderReference, MatchesAnIndependentComputationOfASmallLayer) {
  const EncoderConfig config{3, 4, 2, 3};  // two heads of two columns
  const std::vector<float> input{0.5f, -1, 2, 0.25f, 1.5f, 3, -2, -0.5f, -1, 0, 1, 4};
  const auto output = encoder_reference(config, input, EncoderWeights::deterministic(config));
  const std::vector<std::uint32_t> expected{
      0xbf08c270, 0xc1848a94, 0xc101ef45, 0x415a3f05,  //
      0xc154ff2c, 0x40af4fc3, 0xc03387ac, 0x417fc522,  //
      0x418d47ae, 0xc1b2b5ca, 0x409f28de, 0xc203faa0,
  };
  ASSERT_EQ(output.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(bits_of(output[i]), expected[i]) << "element " << i;
  }
}

}  // namespace
}  // namespace zuv::compiler

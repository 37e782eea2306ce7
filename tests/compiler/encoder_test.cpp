/*
 * Checks the encoder-layer graph builder and its deterministic weights: which configs are refused
 * while building, which only fail validation, the fixed order and shapes of its 22 tensors and 15
 * ops, and the sizes, values and period of the generated matrices.
 */
#include "zuv/compiler/encoder.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "zuv/compiler/error.hpp"

namespace zuv::compiler {
namespace {

// Each refused config zeroes one of the first three fields or uses 5, which does not divide 64.
// The streamed heads value identifies a config that wrongly built, and any exception other than
// CompileError escapes the loop and fails the test.
TEST(EncoderGraph, RefusesDimensionsThatCannotSplitIntoHeads) {
  const EncoderConfig invalid[] = {
      {32, 64, 0, 256}, {32, 0, 4, 256}, {0, 64, 4, 256}, {32, 64, 5, 256}};
  for (const auto& config : invalid) {
    try {
      encoder_graph(config);
      ADD_FAILURE() << config.heads;
    } catch (const CompileError& error) {
      EXPECT_STREQ(error.what(), "invalid graph: invalid encoder dimensions");
    }
  }
  // The same dimensions, with 64 in place of the refused 0 or 5, build without error.
  EXPECT_NO_THROW(encoder_graph({32, 64, 64, 256}));
}

TEST(EncoderGraph, BuildsTheLayerInFixedOrder) {
  auto graph = encoder_graph(EncoderConfig{});
  ASSERT_EQ(graph.tensors.size(), 22u);
  ASSERT_EQ(graph.ops.size(), 15u);
  const char* names[] = {"input",
                         "wq",
                         "wk",
                         "wv",
                         "wo",
                         "w1",
                         "w2",
                         "norm1",
                         "q",
                         "k",
                         "v",
                         "k_transpose",
                         "attention_scores",
                         "attention_softmax",
                         "attention_context",
                         "attention_projection",
                         "attention_residual",
                         "norm2",
                         "ffn_up",
                         "ffn_gelu",
                         "ffn_down",
                         "ffn_residual"};
  for (std::size_t i = 0; i < 22; ++i) EXPECT_EQ(graph.tensors[i].name, names[i]);
  const char* kinds[] = {"layer_norm", "matmul",  "matmul", "matmul", "transpose",
                         "matmul",     "softmax", "matmul", "matmul", "add",
                         "layer_norm", "matmul",  "gelu",   "matmul", "add"};
  for (std::size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(operation_name(graph.ops[i].kind), kinds[i]);
    // Op i writes tensor i + 7. The seven inputs and weights come first, and each op then appends
    // its output tensor, so op names and output names line up.
    EXPECT_EQ(graph.ops[i].name, names[i + 7]);
  }
  EXPECT_EQ(graph.outputs, (std::vector<TensorId>{TensorId{21}}));
  for (const auto& tensor : graph.tensors) {
    EXPECT_EQ(tensor.kind == TensorKind::Output, tensor.id == TensorId{21});
  }
  EXPECT_EQ(graph.tensors[11].shape, (Shape{64, 32}));
  EXPECT_EQ(graph.tensors[18].shape, (Shape{32, 256}));
  // ops[9] is the first residual add, which sums the layer input (tensor 0) with
  // attention_projection (tensor 15).
  EXPECT_EQ(graph.ops[16 - 7].inputs, (std::vector<TensorId>{TensorId{0}, TensorId{15}}));
  EXPECT_EQ(graph.ops[0].kind, OpKind(OpKind::LayerNorm{1e-5f}));
  EXPECT_NO_THROW(graph.validate());
}

// The zero-width feed-forward still builds without error. Validation then reports w1, the first
// tensor it finds invalid, and not w2 or any later tensor.
TEST(EncoderGraph, ZeroFeedForwardIsRefusedByValidation) {
  auto graph = encoder_graph({32, 64, 4, 0});
  try {
    graph.validate();
    ADD_FAILURE();
  } catch (const CompileError& error) {
    EXPECT_STREQ(error.what(), "invalid graph: invalid tensor w1");
  }
}

TEST(EncoderWeightsTest, FillsEachMatrixFromItsSalt) {
  auto weights = EncoderWeights::deterministic(EncoderConfig{});
  EXPECT_EQ(weights.wq.size(), 4096u);
  EXPECT_EQ(weights.wo.size(), 4096u);
  EXPECT_EQ(weights.w1.size(), 16384u);
  EXPECT_EQ(weights.w2.size(), 16384u);
  const float h_denominator = std::sqrt(3200.0f);
  const float f_denominator = std::sqrt(12800.0f);
  EXPECT_EQ(weights.wq[0], -19.0f / h_denominator);
  EXPECT_EQ(weights.wk[0], 12.0f / h_denominator);
  // (31 * 6) % 101 is 85, so w2[0] is 35 / sqrt(12800).
  EXPECT_EQ(weights.w2[0], (static_cast<float>((31 * 6) % 101) - 50.0f) / f_denominator);
  // w1 repeats with period 101 over its whole length.
  for (std::size_t i = 0; i + 101 < weights.w1.size(); ++i) {
    ASSERT_EQ(weights.w1[i], weights.w1[i + 101]);
  }
  for (float value : weights.w2) {
    EXPECT_LE(std::fabs(value), 50.0f / f_denominator);
  }
}

}  // namespace
}  // namespace zuv::compiler

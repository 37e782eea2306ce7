/*
 * Builds the graph of one encoder layer from its dimensions and fills its six weight matrices with
 * a fixed pattern. encoder_graph checks the dimensions, declares the input and the weights, then
 * chains the operations: a normalized attention block with a residual add, followed by a
 * normalized feed-forward block with a second residual add. deterministic_matrix computes each
 * value from its flat index and a salt only, and each weight gets its own salt, from 1 to 6.
 */
#include "zuv/compiler/encoder.hpp"

#include <cmath>

#include "zuv/compiler/error.hpp"

namespace zuv::compiler {
namespace {

// The single-precision value nearest to 0.00001.
constexpr float kLayerNormEpsilon = 1e-5f;

std::vector<float> deterministic_matrix(std::uint64_t rows, std::uint64_t columns,
                                        std::uint64_t salt) {
  // For rows = 64 the denominator is sqrt(3200), about 56.57.
  const float denominator = std::sqrt(50.0f * static_cast<float>(rows));
  std::vector<float> values(rows * columns);
  for (std::uint64_t i = 0; i < values.size(); ++i) {
    // m lies in 0 to 100, so every value lies within ±50 / denominator. For i = 0 and salt = 1, m
    // = 31, which gives (31 − 50) / 56.57 ≈ −0.336.
    auto m = (17 * i + 31 * salt) % 101;
    values[i] = (static_cast<float>(m) - 50.0f) / denominator;
  }
  return values;
}

}  // namespace

void EncoderConfig::check_dimensions() const {
  // heads == 0 is tested before hidden % heads, so the modulo never divides by zero.
  if (hidden == 0 || sequence == 0 || heads == 0 || hidden % heads != 0) {
    throw CompileError::graph("invalid encoder dimensions");
  }
}

Graph encoder_graph(EncoderConfig config) {
  config.check_dimensions();
  const auto s = config.sequence;
  const auto h = config.hidden;
  const auto f = config.feed_forward;

  Graph graph;
  auto input = graph.input("input", {s, h});
  auto wq = graph.weight("wq", {h, h});
  auto wk = graph.weight("wk", {h, h});
  auto wv = graph.weight("wv", {h, h});
  auto wo = graph.weight("wo", {h, h});
  auto w1 = graph.weight("w1", {h, f});
  auto w2 = graph.weight("w2", {f, h});

  auto norm1 = graph.layer_norm("norm1", input, kLayerNormEpsilon);
  auto q = graph.matmul("q", norm1, wq);
  auto k = graph.matmul("k", norm1, wk);
  auto v = graph.matmul("v", norm1, wv);
  // Transposing k to H x S makes the scores q·kᵀ an S x S matrix.
  auto k_transpose = graph.transpose("k_transpose", k, {1, 0});
  auto scores = graph.matmul("attention_scores", q, k_transpose);
  // Axis 1 normalizes each row of scores across the key positions.
  auto softmax = graph.softmax("attention_softmax", scores, 1);
  auto context = graph.matmul("attention_context", softmax, v);
  auto projection = graph.matmul("attention_projection", context, wo);
  // The residual adds the raw input, not norm1, and norm2 and the final add build on this sum.
  auto residual = graph.add("attention_residual", input, projection);
  auto norm2 = graph.layer_norm("norm2", residual, kLayerNormEpsilon);
  auto up = graph.matmul("ffn_up", norm2, w1);
  auto gelu = graph.gelu("ffn_gelu", up);
  auto down = graph.matmul("ffn_down", gelu, w2);
  auto output = graph.add("ffn_residual", residual, down);
  graph.mark_output(output);
  return graph;
}

EncoderWeights EncoderWeights::deterministic(EncoderConfig config) {
  const auto h = config.hidden;
  const auto f = config.feed_forward;
  return EncoderWeights{
      deterministic_matrix(h, h, 1), deterministic_matrix(h, h, 2), deterministic_matrix(h, h, 3),
      deterministic_matrix(h, h, 4), deterministic_matrix(h, f, 5), deterministic_matrix(f, h, 6),
  };
}

}  // namespace zuv::compiler

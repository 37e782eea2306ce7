#pragma once
// The built-in transformer-encoder layer: its dimensions, its tensor graph
// and its deterministic weights.
#include <cstdint>
#include <vector>

#include "zuv/compiler/graph.hpp"

namespace zuv::compiler {

struct EncoderConfig {
  std::uint64_t sequence = 32;       // token rows (S)
  std::uint64_t hidden = 64;         // model width (H)
  std::uint64_t heads = 4;           // attention heads; must divide hidden
  std::uint64_t feed_forward = 256;  // feed-forward width (F)

  // Throws the Graph error "invalid encoder dimensions" unless sequence and
  // hidden are non-zero and heads is a non-zero divisor of hidden.
  void check_dimensions() const;
};

// The layer as 22 tensors and 15 operations (default dimensions), output
// ffn_residual. Throws CompileError.
Graph encoder_graph(EncoderConfig config);

// Row-major weight matrices: wq, wk, wv, wo (H x H), w1 (H x F), w2 (F x H).
struct EncoderWeights {
  std::vector<float> wq;
  std::vector<float> wk;
  std::vector<float> wv;
  std::vector<float> wo;
  std::vector<float> w1;
  std::vector<float> w2;

  // Values (m - 50) / sqrt(50 * rows) with m = (17 i + 31 salt) mod 101.
  static EncoderWeights deterministic(EncoderConfig config);
};

}  // namespace zuv::compiler

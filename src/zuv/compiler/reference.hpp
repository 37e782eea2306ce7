#pragma once
// The encoder layer computed on the host in single precision. Every
// floating-point operation happens in a fixed order, each product rounded
// before it is added, so results are bit-reproducible.
#include <cstdint>
#include <vector>

#include "zuv/compiler/encoder.hpp"

namespace zuv::compiler {

// The layer's output ([S, H], row-major) for an [S, H] input. Throws the
// Graph error "encoder input size mismatch" for an input of another size.
std::vector<float> encoder_reference(EncoderConfig config, const std::vector<float>& input,
                                     const EncoderWeights& weights);

// Normalises each row to zero mean and unit population variance (no gain or bias).
std::vector<float> layer_norm(const std::vector<float>& input, std::uint64_t rows,
                              std::uint64_t columns, float epsilon);

// Row-wise softmax in place.
void softmax_rows(std::vector<float>& values, std::uint64_t rows, std::uint64_t columns);

// The tanh approximation of GELU.
float gelu(float value);

// [rows x inner] times [inner x columns].
std::vector<float> matmul(const std::vector<float>& left, const std::vector<float>& right,
                          std::uint64_t rows, std::uint64_t inner, std::uint64_t columns);

}  // namespace zuv::compiler

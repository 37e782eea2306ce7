/*
 * Computes one encoder layer on the host. It normalises the input, projects it to Q, K and V, and
 * runs scaled dot-product attention per head with a row softmax. It then projects the result and
 * adds the input back, normalises again, and applies w1, GELU and w2 before adding the first
 * residual. Every reduction runs in plain index order, and each product is stored in a float
 * before it is added.
 */
#include "zuv/compiler/reference.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "zuv/compiler/error.hpp"

namespace zuv::compiler {
namespace {

constexpr float kLayerNormEpsilon = 1e-5f;

// A sum in list order starting from -0.0, so that a sum of negative zeros stays -0.0.
float sum_of(const float* values, std::uint64_t count) {
  // Adding -0.0 to any x yields x, so a total of all negative zeros stays -0.0. Starting from +0.0
  // would give +0.0 instead.
  float total = -0.0f;
  for (std::uint64_t i = 0; i < count; ++i) total = total + values[i];
  return total;
}

std::optional<std::uint64_t> checked_product(std::uint64_t a, std::uint64_t b) {
  // The product is refused when b exceeds the largest value that a can multiply without passing
  // 2^64 - 1.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
  return a * b;
}

void check_size(const std::vector<float>& values, std::uint64_t rows, std::uint64_t columns,
                const char* message) {
  auto expected = checked_product(rows, columns);
  // A rows × columns product that overflows is reported as a size mismatch too.
  if (!expected || values.size() != *expected) throw CompileError::graph(message);
}

}  // namespace

std::vector<float> matmul(const std::vector<float>& left, const std::vector<float>& right,
                          std::uint64_t rows, std::uint64_t inner, std::uint64_t columns) {
  // No sizes are checked here. Both inputs are row-major, left is [rows × inner] and right is
  // [inner × columns].
  std::vector<float> output(rows * columns, 0.0f);
  for (std::uint64_t row = 0; row < rows; ++row) {
    for (std::uint64_t column = 0; column < columns; ++column) {
      float acc = 0.0f;
      for (std::uint64_t k = 0; k < inner; ++k) {
        const float product = left[row * inner + k] * right[k * columns + column];
        acc = acc + product;
      }
      output[row * columns + column] = acc;
    }
  }
  return output;
}

std::vector<float> layer_norm(const std::vector<float>& input, std::uint64_t rows,
                              std::uint64_t columns, float epsilon) {
  std::vector<float> output(input.size(), 0.0f);
  // Dividing by the column count gives the population mean and variance.
  const float count = static_cast<float>(columns);
  // One scratch buffer is reused for every row.
  std::vector<float> squares(columns);
  for (std::uint64_t r = 0; r < rows; ++r) {
    const float* values = input.data() + r * columns;
    const float mean = sum_of(values, columns) / count;
    for (std::uint64_t c = 0; c < columns; ++c) {
      const float d = values[c] - mean;
      squares[c] = d * d;
    }
    const float variance = sum_of(squares.data(), columns) / count;
    // epsilon keeps a constant row, whose variance is 0, from dividing by zero; such a row gets a
    // scale of 1 / sqrt(1e-5), about 316.
    const float scale = 1.0f / std::sqrt(variance + epsilon);
    for (std::uint64_t c = 0; c < columns; ++c) {
      output[r * columns + c] = (values[c] - mean) * scale;
    }
  }
  return output;
}

void softmax_rows(std::vector<float>& values, std::uint64_t rows, std::uint64_t columns) {
  for (std::uint64_t r = 0; r < rows; ++r) {
    float* row = values.data() + r * columns;
    // Subtracting the row maximum keeps every exp at or below 1, so large scores do not overflow.
    // fmax skips a NaN operand.
    float maximum = -std::numeric_limits<float>::infinity();
    for (std::uint64_t c = 0; c < columns; ++c) maximum = std::fmax(maximum, row[c]);
    float total = 0.0f;
    for (std::uint64_t c = 0; c < columns; ++c) {
      row[c] = expf(row[c] - maximum);
      total = row[c] + total;
    }
    for (std::uint64_t c = 0; c < columns; ++c) row[c] = row[c] / total;
  }
}

float gelu(float x) {
  const float half = 0.5f * x;
  const float square = x * x;
  const float cube = x * square;
  const float scaled_cube = 0.044715f * cube;
  const float inner = x + scaled_cube;
  // These are the usual constants of 0.5x(1 + tanh(sqrt(2/π)(x + 0.044715x³))), evaluated term by
  // term.
  const float t = tanhf(0.7978846f * inner);
  return half * (1.0f + t);
}

std::vector<float> encoder_reference(EncoderConfig config, const std::vector<float>& input,
                                     const EncoderWeights& weights) {
  const auto s = config.sequence;
  const auto h = config.hidden;
  const auto f = config.feed_forward;
  check_size(input, s, h, "encoder input size mismatch");
  // The head split below divides by heads, and the weights are read at fixed sizes.
  if (config.heads == 0 || h % config.heads != 0) {
    throw CompileError::graph("invalid encoder dimensions");
  }
  for (const auto* square : {&weights.wq, &weights.wk, &weights.wv, &weights.wo}) {
    check_size(*square, h, h, "encoder weight size mismatch");
  }
  check_size(weights.w1, h, f, "encoder weight size mismatch");
  check_size(weights.w2, f, h, "encoder weight size mismatch");

  const auto norm1 = layer_norm(input, s, h, kLayerNormEpsilon);
  const auto q = matmul(norm1, weights.wq, s, h, h);
  const auto k = matmul(norm1, weights.wk, s, h, h);
  const auto v = matmul(norm1, weights.wv, s, h, h);

  std::vector<float> context(s * h, 0.0f);
  const auto head_size = h / config.heads;
  // Scores are divided by the square root of the head width; for example, hidden 64 over 4 heads
  // gives 16, so scores are divided by 4.
  const float score_divisor = std::sqrt(static_cast<float>(head_size));
  // The same [S × S] buffer is fully overwritten for each head.
  std::vector<float> scores(s * s);
  for (std::uint64_t head = 0; head < config.heads; ++head) {
    // o is where this head's slice starts within each hidden-wide row of q, k, v and context.
    const auto o = head * head_size;
    for (std::uint64_t row = 0; row < s; ++row) {
      for (std::uint64_t column = 0; column < s; ++column) {
        float acc = 0.0f;
        for (std::uint64_t i = 0; i < head_size; ++i) {
          // Reads row column of k, so this computes Q times K transposed over the head's slice.
          const float product = q[row * h + o + i] * k[column * h + o + i];
          acc = acc + product;
        }
        scores[row * s + column] = acc / score_divisor;
      }
    }
    softmax_rows(scores, s, s);
    for (std::uint64_t row = 0; row < s; ++row) {
      for (std::uint64_t i = 0; i < head_size; ++i) {
        float acc = 0.0f;
        for (std::uint64_t column = 0; column < s; ++column) {
          const float product = scores[row * s + column] * v[column * h + o + i];
          acc = acc + product;
        }
        context[row * h + o + i] = acc;
      }
    }
  }

  const auto projected = matmul(context, weights.wo, s, h, h);
  std::vector<float> residual(s * h);
  // The first residual adds the raw input, not norm1.
  for (std::uint64_t j = 0; j < residual.size(); ++j) residual[j] = input[j] + projected[j];
  const auto norm2 = layer_norm(residual, s, h, kLayerNormEpsilon);
  auto hidden = matmul(norm2, weights.w1, s, h, f);
  for (auto& value : hidden) value = gelu(value);
  const auto down = matmul(hidden, weights.w2, s, f, h);
  std::vector<float> output(s * h);
  // The second residual adds the first residual, not norm2.
  for (std::uint64_t j = 0; j < output.size(); ++j) output[j] = residual[j] + down[j];
  return output;
}

}  // namespace zuv::compiler

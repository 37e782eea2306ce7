/*
 * Implements the graph builders, the tensor size arithmetic and the whole-graph consistency check.
 * Each operation builder reads its input shapes through input_shape, which throws for an id past
 * the end of tensors. It then checks its own argument rules and derives the output shape. Only
 * after that does it call op, which appends the output tensor and then the op, so the tensor's
 * producer and the op's output name each other. Because every check runs before the first
 * push_back, a builder that throws leaves tensors and ops unchanged. validate re-checks ids,
 * shapes, byte counts and producer links on the assembled graph.
 */
#include "zuv/compiler/graph.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <limits>

#include "zuv/compiler/error.hpp"

namespace zuv::compiler {

// The argument is ignored: F32 is the only DType, so every element is 4 bytes.
std::uint64_t dtype_size(DType) { return 4; }

std::string_view operation_name(const OpKind& kind) {
  struct Name {
    std::string_view operator()(const OpKind::MatMul&) const { return "matmul"; }
    std::string_view operator()(const OpKind::Add&) const { return "add"; }
    std::string_view operator()(const OpKind::Mul&) const { return "mul"; }
    std::string_view operator()(const OpKind::Reshape&) const { return "reshape"; }
    std::string_view operator()(const OpKind::Transpose&) const { return "transpose"; }
    std::string_view operator()(const OpKind::LayerNorm&) const { return "layer_norm"; }
    std::string_view operator()(const OpKind::Softmax&) const { return "softmax"; }
    std::string_view operator()(const OpKind::Gelu&) const { return "gelu"; }
  };
  // std::visit needs an overload in Name for every alternative of OpKind::Value, so a new
  // operation kind without a name does not compile.
  return std::visit(Name{}, kind.value);
}

namespace {

// Element count, or nothing when the byte count does not fit 64 bits.
std::optional<std::uint64_t> checked_elements(const Shape& shape, std::uint64_t element_size) {
  // An empty shape keeps the product at 1.
  std::uint64_t product = 1;
  for (auto dimension : shape) {
    // A zero dimension is skipped by the division guard and makes the product 0. For [2^32, 2^32],
    // the second step compares 2^32 against max / 2^32 = 2^32 - 1 and returns nothing.
    if (dimension != 0 && product > std::numeric_limits<std::uint64_t>::max() / dimension) {
      return std::nullopt;
    }
    product *= dimension;
  }
  // Checks that the byte count product * element_size also fits, so bytes() can multiply without
  // overflow.
  if (product > std::numeric_limits<std::uint64_t>::max() / element_size) return std::nullopt;
  return product;
}

}  // namespace

std::uint64_t Tensor::elements() const {
  auto count = checked_elements(shape, dtype_size(dtype));
  if (!count) throw CompileError::graph(fmt::format("invalid tensor {}", name));
  return *count;
}

// Cannot overflow, because elements() has already checked that the count times the element size
// fits 64 bits.
std::uint64_t Tensor::bytes() const { return elements() * dtype_size(dtype); }

TensorId Graph::tensor(std::string_view name, Shape shape, TensorKind kind,
                       std::optional<OpId> producer) {
  // The new id is the tensor's position, which is the invariant validate checks later.
  TensorId id{tensors.size()};
  tensors.push_back(Tensor{id, std::string(name), DType::F32, std::move(shape), kind, producer});
  return id;
}

TensorId Graph::input(std::string_view name, Shape shape) {
  return tensor(name, std::move(shape), TensorKind::Input, std::nullopt);
}

TensorId Graph::weight(std::string_view name, Shape shape) {
  return tensor(name, std::move(shape), TensorKind::Weight, std::nullopt);
}

// Only range is checked. The returned reference points into tensors, so the next append can
// invalidate it.
const Shape& Graph::input_shape(std::string_view name, TensorId id) const {
  if (id.index >= tensors.size()) {
    throw CompileError::graph(fmt::format("{}: unknown input", name));
  }
  return tensors[id.index].shape;
}

TensorId Graph::op(std::string_view name, OpKind kind, std::vector<TensorId> inputs, Shape shape) {
  // Called for its range check alone; an unknown input throws before anything is appended.
  for (auto input : inputs) input_shape(name, input);
  OpId id{ops.size()};
  // The producer is the id the op gets next, since ops does not grow between these two lines.
  auto output = tensor(name, std::move(shape), TensorKind::Intermediate, id);
  ops.push_back(Op{id, std::string(name), std::move(kind), std::move(inputs), output});
  return output;
}

TensorId Graph::binary(std::string_view name, OpKind kind, TensorId left, TensorId right) {
  const auto& left_shape = input_shape(name, left);
  const auto& right_shape = input_shape(name, right);
  // Shapes must match exactly: [2, 3] against [3] throws, with no broadcasting.
  if (left_shape != right_shape) {
    throw CompileError::graph(fmt::format("{}: binary shapes differ", name));
  }
  // The shape is copied before op runs, because op's append to tensors may reallocate it and leave
  // left_shape dangling.
  Shape shape = left_shape;
  return op(name, std::move(kind), {left, right}, std::move(shape));
}

TensorId Graph::add(std::string_view name, TensorId left, TensorId right) {
  return binary(name, OpKind::Add{}, left, right);
}

TensorId Graph::matmul(std::string_view name, TensorId left, TensorId right) {
  const auto& left_shape = input_shape(name, left);
  const auto& right_shape = input_shape(name, right);
  // Both inputs must be rank 2 with matching inner dimensions; [4, 8] x [8, 16] gives [4, 16].
  if (left_shape.size() != 2 || right_shape.size() != 2 || left_shape[1] != right_shape[0]) {
    throw CompileError::graph(fmt::format("{}: incompatible matmul [{}] x [{}]", name,
                                          fmt::join(left_shape, ", "),
                                          fmt::join(right_shape, ", ")));
  }
  Shape shape{left_shape[0], right_shape[1]};
  return op(name, OpKind::MatMul{}, {left, right}, std::move(shape));
}

TensorId Graph::transpose(std::string_view name, TensorId input,
                          std::vector<std::uint64_t> permutation) {
  const auto& input_dims = input_shape(name, input);
  bool valid = permutation.size() == input_dims.size();
  std::vector<bool> seen(input_dims.size(), false);
  // Each entry must be an axis below the rank that has not appeared before; on shape [3, 5], [1,
  // 0] gives [5, 3], and [0, 0] is rejected as a repeat.
  for (std::size_t i = 0; valid && i < permutation.size(); ++i) {
    valid = permutation[i] < input_dims.size() && !seen[permutation[i]];
    if (valid) seen[permutation[i]] = true;
  }
  if (!valid) throw CompileError::graph(fmt::format("{}: invalid transpose permutation", name));
  Shape shape;
  for (auto axis : permutation) shape.push_back(input_dims[axis]);
  return op(name, OpKind::Transpose{std::move(permutation)}, {input}, std::move(shape));
}

TensorId Graph::layer_norm(std::string_view name, TensorId input, float epsilon) {
  Shape shape = input_shape(name, input);
  return op(name, OpKind::LayerNorm{epsilon}, {input}, std::move(shape));
}

TensorId Graph::softmax(std::string_view name, TensorId input, std::uint64_t axis) {
  const auto& input_dims = input_shape(name, input);
  // The axis only has to be in range; the output keeps the input's shape.
  if (axis >= input_dims.size()) {
    throw CompileError::graph(fmt::format("{}: softmax axis out of range", name));
  }
  Shape shape = input_dims;
  return op(name, OpKind::Softmax{axis}, {input}, std::move(shape));
}

TensorId Graph::gelu(std::string_view name, TensorId input) {
  Shape shape = input_shape(name, input);
  return op(name, OpKind::Gelu{}, {input}, std::move(shape));
}

void Graph::mark_output(TensorId id) {
  // Callers pass ids returned by this graph; an unknown id marks nothing.
  if (id.index >= tensors.size()) return;
  tensors[id.index].kind = TensorKind::Output;
  outputs.push_back(id);
}

void Graph::validate() const {
  for (std::size_t position = 0; position < tensors.size(); ++position) {
    const auto& t = tensors[position];
    // Unlike elements(), validation rejects an empty shape, and the loop below rejects any zero
    // dimension.
    bool valid = t.id.index == position && !t.shape.empty() &&
                 checked_elements(t.shape, dtype_size(t.dtype)).has_value();
    for (auto dimension : t.shape) valid = valid && dimension != 0;
    if (!valid) throw CompileError::graph(fmt::format("invalid tensor {}", t.name));
  }
  for (std::size_t position = 0; position < ops.size(); ++position) {
    const auto& o = ops[position];
    bool valid = o.id.index == position && o.output.index < tensors.size();
    for (auto input : o.inputs) valid = valid && input.index < tensors.size();
    // The && chain stops before indexing tensors when the output id is out of range. Only the
    // op-to-output direction of the producer link is checked.
    valid = valid && tensors[o.output.index].producer == std::optional<OpId>(o.id);
    if (!valid) throw CompileError::graph(fmt::format("invalid op {}", o.name));
  }
  // Runs only after every tensor and op has passed.
  if (outputs.empty()) throw CompileError::graph("graph has no outputs");
}

}  // namespace zuv::compiler

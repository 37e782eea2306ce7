#pragma once
// The tensor dataflow graph: an append-only list of tensors and of the
// operations producing them, with the builders that assemble it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zuv::compiler {

// Position of a tensor in Graph::tensors.
struct TensorId {
  std::uint64_t index = 0;
  auto operator<=>(const TensorId&) const = default;
};

// Position of an operation in Graph::ops.
struct OpId {
  std::uint64_t index = 0;
  auto operator<=>(const OpId&) const = default;
};

using Shape = std::vector<std::uint64_t>;

// The element type: every tensor is single-precision float.
enum class DType { F32 };
std::uint64_t dtype_size(DType dtype);

enum class TensorKind { Input, Weight, Intermediate, Output };

// The kind of an operation with its data.
struct OpKind {
  struct MatMul {
    bool operator==(const MatMul&) const = default;
  };
  struct Add {
    bool operator==(const Add&) const = default;
  };
  struct Mul {
    bool operator==(const Mul&) const = default;
  };
  struct Reshape {
    Shape shape;
    bool operator==(const Reshape&) const = default;
  };
  struct Transpose {
    std::vector<std::uint64_t> permutation;
    bool operator==(const Transpose&) const = default;
  };
  struct LayerNorm {
    float epsilon = 0.0f;
    bool operator==(const LayerNorm&) const = default;
  };
  struct Softmax {
    std::uint64_t axis = 0;
    bool operator==(const Softmax&) const = default;
  };
  struct Gelu {
    bool operator==(const Gelu&) const = default;
  };

  using Value = std::variant<MatMul, Add, Mul, Reshape, Transpose, LayerNorm, Softmax, Gelu>;

  // The formatter cannot lay out requires-clauses yet.
  // clang-format off
  template <typename T>
    requires std::is_constructible_v<Value, T>
  OpKind(T kind) : value(std::move(kind)) {}
  // clang-format on

  Value value;
  bool operator==(const OpKind&) const = default;
};

// "matmul", "add", ...: the operation field of kernel specialization keys.
std::string_view operation_name(const OpKind& kind);

struct Tensor {
  TensorId id;
  std::string name;
  DType dtype = DType::F32;
  Shape shape;
  TensorKind kind = TensorKind::Input;
  std::optional<OpId> producer;

  // Product of the dimensions (1 for an empty shape). Throws the Graph error
  // "invalid tensor {}" when the byte count would not fit 64 bits.
  std::uint64_t elements() const;
  std::uint64_t bytes() const;
};

struct Op {
  OpId id;
  std::string name;
  OpKind kind;
  std::vector<TensorId> inputs;
  TensorId output;
};

struct Graph {
  std::vector<Tensor> tensors;
  std::vector<Op> ops;
  std::vector<TensorId> outputs;

  // Builders append at the end and return the id of the new tensor. The
  // operation builders check their arguments first and throw CompileError
  // (Graph) without changing the graph.
  TensorId tensor(std::string_view name, Shape shape, TensorKind kind,
                  std::optional<OpId> producer);
  TensorId input(std::string_view name, Shape shape);
  TensorId weight(std::string_view name, Shape shape);
  TensorId op(std::string_view name, OpKind kind, std::vector<TensorId> inputs, Shape shape);
  TensorId binary(std::string_view name, OpKind kind, TensorId left, TensorId right);
  TensorId add(std::string_view name, TensorId left, TensorId right);
  TensorId matmul(std::string_view name, TensorId left, TensorId right);
  TensorId transpose(std::string_view name, TensorId input, std::vector<std::uint64_t> permutation);
  TensorId layer_norm(std::string_view name, TensorId input, float epsilon);
  TensorId softmax(std::string_view name, TensorId input, std::uint64_t axis);
  TensorId gelu(std::string_view name, TensorId input);

  // Makes the tensor an output and lists it (again, if already listed).
  void mark_output(TensorId tensor);

  // The consistency check compilation runs first; throws CompileError (Graph).
  void validate() const;

  const Tensor& at(TensorId id) const { return tensors.at(id.index); }
  const Op& at(OpId id) const { return ops.at(id.index); }

 private:
  const Shape& input_shape(std::string_view name, TensorId id) const;
};

}  // namespace zuv::compiler

template <>
struct std::hash<zuv::compiler::TensorId> {
  std::size_t operator()(const zuv::compiler::TensorId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.index);
  }
};

template <>
struct std::hash<zuv::compiler::OpId> {
  std::size_t operator()(const zuv::compiler::OpId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.index);
  }
};

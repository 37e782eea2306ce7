/*
 * Exercises the graph builders, validation, operation names and error formatting. Builders run
 * against a small fixed graph and must throw a Graph-kind CompileError with an exact message,
 * leaving tensors and ops untouched. Successful builds append the output tensor before its op, so
 * ids follow call order. Validation is checked against hand-broken graphs, one fault at a time.
 */
#include "zuv/compiler/graph.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "zuv/compiler/error.hpp"

namespace zuv::compiler {
namespace {

// The message of the CompileError the call throws, or "" when it succeeds.
std::string graph_error(const std::function<void()>& call) {
  // Any other exception type escapes to the test. An error of a non-Graph kind still returns its
  // message but fails the kind check.
  try {
    call();
  } catch (const CompileError& error) {
    EXPECT_EQ(error.kind(), CompileError::Kind::Graph);
    return error.what();
  }
  return "";
}

struct BuilderCase {
  const char* label;
  // Receives the graph and its three prebuilt tensors: a, a [32, 64] input; b, a [64, 32] weight;
  // and cube, a [2, 32, 64] input.
  std::function<void(Graph&, TensorId a, TensorId b, TensorId cube)> build;
  const char* message;
};

TEST(GraphBuilders, CheckShapesWithFixedMessagesAndLeaveTheGraphUnchangedOnFailure) {
  const std::vector<BuilderCase> cases = {
      {"add differing", [](Graph& g, TensorId a, TensorId b, TensorId) { g.add("s", a, b); },
       "invalid graph: s: binary shapes differ"},
      {"add unknown", [](Graph& g, TensorId a, TensorId, TensorId) { g.add("s", a, TensorId{99}); },
       "invalid graph: s: unknown input"},
      {"matmul inner", [](Graph& g, TensorId a, TensorId, TensorId) { g.matmul("m", a, a); },
       "invalid graph: m: incompatible matmul [32, 64] x [32, 64]"},
      {"matmul 3d", [](Graph& g, TensorId, TensorId b, TensorId c) { g.matmul("m", c, b); },
       "invalid graph: m: incompatible matmul [2, 32, 64] x [64, 32]"},
      {"transpose repeat",
       [](Graph& g, TensorId a, TensorId, TensorId) {
         // The permutation repeats axis 0.
         g.transpose("t", a, {0, 0});
       },
       "invalid graph: t: invalid transpose permutation"},
      {"transpose range",
       [](Graph& g, TensorId a, TensorId, TensorId) {
         // Axis 2 is out of range for a rank-2 tensor.
         g.transpose("t", a, {0, 2});
       },
       "invalid graph: t: invalid transpose permutation"},
      {"transpose short",
       [](Graph& g, TensorId a, TensorId, TensorId) { g.transpose("t", a, {1}); },
       "invalid graph: t: invalid transpose permutation"},
      {"softmax axis", [](Graph& g, TensorId a, TensorId, TensorId) { g.softmax("x", a, 2); },
       "invalid graph: x: softmax axis out of range"},
      {"op unknown",
       [](Graph& g, TensorId, TensorId, TensorId) { g.op("o", OpKind::Mul{}, {TensorId{3}}, {1}); },
       "invalid graph: o: unknown input"},
      {"gelu unknown", [](Graph& g, TensorId, TensorId, TensorId) { g.gelu("g", TensorId{7}); },
       "invalid graph: g: unknown input"},
      {"layer norm unknown",
       [](Graph& g, TensorId, TensorId, TensorId) { g.layer_norm("n", TensorId{3}, 1e-5f); },
       "invalid graph: n: unknown input"},
  };
  // Each case starts from a fresh three-tensor graph, so the size checks after it show that a
  // failing builder appended nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Graph graph;
    auto a = graph.input("a", {32, 64});
    auto b = graph.weight("b", {64, 32});
    auto cube = graph.input("cube", {2, 32, 64});
    EXPECT_EQ(graph_error([&] { c.build(graph, a, b, cube); }), c.message);
    EXPECT_EQ(graph.tensors.size(), 3u);
    EXPECT_TRUE(graph.ops.empty());
  }
}

TEST(GraphBuilders, AppendTheOutputTensorBeforeItsOperation) {
  Graph graph;
  auto a = graph.input("a", {32, 64});
  auto w = graph.weight("w", {32, 64});
  auto sum = graph.add("sum", a, w);
  // a and w take ids 0 and 1, so the first op's output is tensor 2 while the op itself is op 0.
  EXPECT_EQ(sum, TensorId{2});
  ASSERT_EQ(graph.ops.size(), 1u);
  const auto& op = graph.ops[0];
  EXPECT_EQ(op.id, OpId{0});
  EXPECT_EQ(op.name, "sum");
  EXPECT_EQ(op.inputs, (std::vector<TensorId>{a, w}));
  EXPECT_EQ(op.output, sum);
  EXPECT_EQ(graph.at(sum).producer, std::optional<OpId>(OpId{0}));
  EXPECT_EQ(graph.at(sum).kind, TensorKind::Intermediate);

  auto t = graph.transpose("t", a, {1, 0});
  EXPECT_EQ(graph.at(t).shape, (Shape{64, 32}));
  EXPECT_EQ(graph.ops[1].kind, OpKind(OpKind::Transpose{{1, 0}}));
  // [32, 64] times the transposed [64, 32] gives [32, 32].
  auto m = graph.matmul("m", a, t);
  EXPECT_EQ(graph.at(m).shape, (Shape{32, 32}));
  auto s = graph.softmax("s", m, 1);
  EXPECT_EQ(graph.ops[3].kind, OpKind(OpKind::Softmax{1}));
  // Ids follow creation order: a 0, w 1, sum 2, t 3, m 4, s 5.
  EXPECT_EQ(graph.at(s).id, TensorId{5});
}

TEST(GraphBuilders, MarkOutputListsRepeats) {
  Graph graph;
  auto a = graph.input("a", {4});
  // Marking twice lists the tensor twice and turns the input's kind into Output.
  graph.mark_output(a);
  graph.mark_output(a);
  EXPECT_EQ(graph.outputs, (std::vector<TensorId>{a, a}));
  EXPECT_EQ(graph.at(a).kind, TensorKind::Output);
}

TEST(GraphValidate, ReportsTheFirstInconsistency) {
  Graph empty;
  EXPECT_EQ(graph_error([&] { empty.validate(); }), "invalid graph: graph has no outputs");

  Graph only_input;
  only_input.mark_output(only_input.input("x", {1}));
  // An input marked as an output, with no ops at all, is a valid graph.
  EXPECT_EQ(graph_error([&] { only_input.validate(); }), "");

  Graph zero;
  auto a = zero.input("a", {32, 64});
  // The zero extent makes b invalid, even though the matmul built from it was accepted.
  auto b = zero.weight("b", {64, 0});
  zero.mark_output(zero.matmul("m", a, b));
  EXPECT_EQ(graph_error([&] { zero.validate(); }), "invalid graph: invalid tensor b");

  Graph scalar;
  // An empty shape also counts as an invalid tensor.
  scalar.mark_output(scalar.input("s", {}));
  EXPECT_EQ(graph_error([&] { scalar.validate(); }), "invalid graph: invalid tensor s");

  Graph huge;
  // A tensor of 2^32 by 2^31 elements is refused as well.
  huge.mark_output(huge.input("huge", {1ull << 32, 1ull << 31}));
  EXPECT_EQ(graph_error([&] { huge.validate(); }), "invalid graph: invalid tensor huge");

  Graph bad_op;
  auto x = bad_op.input("x", {4});
  bad_op.mark_output(bad_op.gelu("g", x));
  // A tensor that has lost its producer and an op with an unknown input both produce the same
  // op-level message.
  bad_op.tensors[1].producer.reset();
  EXPECT_EQ(graph_error([&] { bad_op.validate(); }), "invalid graph: invalid op g");
  bad_op.tensors[1].producer = OpId{0};
  bad_op.ops[0].inputs.push_back(TensorId{9});
  EXPECT_EQ(graph_error([&] { bad_op.validate(); }), "invalid graph: invalid op g");
}

TEST(OperationName, NamesEveryKind) {
  EXPECT_EQ(operation_name(OpKind::MatMul{}), "matmul");
  EXPECT_EQ(operation_name(OpKind::Add{}), "add");
  EXPECT_EQ(operation_name(OpKind::Mul{}), "mul");
  EXPECT_EQ(operation_name(OpKind::Reshape{}), "reshape");
  EXPECT_EQ(operation_name(OpKind::Transpose{}), "transpose");
  EXPECT_EQ(operation_name(OpKind::LayerNorm{}), "layer_norm");
  EXPECT_EQ(operation_name(OpKind::Softmax{}), "softmax");
  EXPECT_EQ(operation_name(OpKind::Gelu{}), "gelu");
}

TEST(CompileErrorTest, ShowsKindTemplatesAndDebugForm) {
  // Each kind adds its own prefix before the detail, and debug shows the kind name with the detail
  // in quotes.
  EXPECT_STREQ(CompileError::graph("x").what(), "invalid graph: x");
  EXPECT_STREQ(CompileError::memory("address overflow").what(),
               "SRAM allocation failed: address overflow");
  EXPECT_EQ(CompileError::graph("graph has no outputs").debug(), "Graph(\"graph has no outputs\")");
}

}  // namespace
}  // namespace zuv::compiler

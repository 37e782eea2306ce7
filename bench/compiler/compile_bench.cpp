// Compile time of the encoder layer, on the default tile count and on every
// tile of the card.
#include <benchmark/benchmark.h>

#include "zuv/compiler/compile.hpp"
#include "zuv/compiler/encoder.hpp"

namespace {

void BM_CompileEncoder(benchmark::State& state) {
  auto graph = zuv::compiler::encoder_graph(zuv::compiler::EncoderConfig{});
  zuv::compiler::CompilerOptions options;
  options.tile_count = static_cast<std::uint16_t>(state.range(0));
  for (auto _ : state) {
    auto schedule = zuv::compiler::compile(graph, options);
    benchmark::DoNotOptimize(schedule);
  }
}
BENCHMARK(BM_CompileEncoder)->Arg(64)->Arg(1472)->Unit(benchmark::kMicrosecond);

}  // namespace

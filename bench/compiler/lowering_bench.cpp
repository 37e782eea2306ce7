// Exchange lowering of the encoder layer, and colouring of many transfer
// groups (saturation is tracked through the tiles, so this grows near-linearly).
#include <benchmark/benchmark.h>

#include "zuv/compiler/compile.hpp"
#include "zuv/compiler/encoder.hpp"
#include "zuv/compiler/exchange_colouring.hpp"
#include "zuv/compiler/lowering.hpp"

namespace {

using namespace zuv::compiler;

void BM_LowerEncoderExchanges(benchmark::State& state) {
  CompilerOptions options;
  options.tile_count = static_cast<std::uint16_t>(state.range(0));
  auto schedule = compile(encoder_graph(EncoderConfig{}), options);
  auto topology = zuv::exchange::Topology::r480();
  for (auto _ : state) {
    auto lowered = schedule.lower_exchanges(topology);
    benchmark::DoNotOptimize(lowered);
  }
}
BENCHMARK(BM_LowerEncoderExchanges)->Arg(64)->Arg(1472)->Unit(benchmark::kMicrosecond);

// Groups in chains: tile t sends tensors to t + 1 and t + 2, so every group
// has a handful of conflicts.
void BM_ColourGroups(benchmark::State& state) {
  const auto tiles = static_cast<std::uint16_t>(state.range(0));
  std::vector<Transfer> transfers;
  for (std::uint16_t t = 0; t + 2 < tiles; ++t) {
    for (std::uint64_t tensor = 0; tensor < 4; ++tensor) {
      transfers.push_back({t, static_cast<std::uint16_t>(t + 1), TensorId{tensor * tiles + t}, 64});
      transfers.push_back({t, static_cast<std::uint16_t>(t + 2), TensorId{tensor * tiles + t}, 64});
    }
  }
  auto groups = group_transfers(transfers);
  for (auto _ : state) {
    auto classes = colour_groups(groups);
    benchmark::DoNotOptimize(classes);
  }
  state.SetComplexityN(static_cast<std::int64_t>(groups.size()));
}
BENCHMARK(BM_ColourGroups)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(16384)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Exchange lowering of synthetic phases at the card's limits: one tile
// multicasting to every other tile, every tile in a disjoint pair, and many
// groups from one source, which all conflict and so run one class each.
// Doubling the groups of the last case should at most roughly double the time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zuv/compiler/lowered_exchange.hpp"
#include "zuv/compiler/lowering.hpp"

namespace {

using namespace zuv::compiler;

constexpr std::uint16_t kCardTiles = 1472;
constexpr std::uint32_t kDataBase = 0x58000;
constexpr std::uint32_t kExchangeBase = 0x50000;

// One exchange phase (index 0) on the whole card.
struct PhaseBuilder {
  Schedule schedule;
  std::vector<Transfer> transfers;

  PhaseBuilder() { schedule.tile_count = kCardTiles; }

  void home(std::uint64_t tensor, std::uint16_t tile, std::uint32_t address, std::uint32_t size) {
    schedule.allocations.push_back(
        {TensorId{tensor}, tile, address, size, 0, 1, AllocationKind::home()});
  }

  // A transfer and the staging region it fills.
  void transfer(std::uint64_t tensor, std::uint16_t source, std::uint16_t destination,
                std::uint32_t address, std::uint32_t bytes) {
    transfers.push_back({source, destination, TensorId{tensor}, bytes});
    schedule.allocations.push_back(
        {TensorId{tensor}, destination, address, bytes, 0, 1, AllocationKind::exchange_staging(0)});
  }

  Schedule finish() {
    schedule.phases.emplace_back(Phase::Exchange{std::move(transfers)});
    return std::move(schedule);
  }
};

void lower(benchmark::State& state, const Schedule& schedule) {
  const auto topology = zuv::exchange::Topology::r480();
  std::size_t groups = 0;
  for (auto _ : state) {
    auto lowered = schedule.lower_exchanges(topology);
    groups = lowered.at(0).epochs.at(0).groups.size();
    benchmark::DoNotOptimize(lowered);
  }
  state.counters["groups"] = static_cast<double>(groups);
}

// Tile 0 sends 64 words to all 1471 other tiles in one multicast.
void BM_LowerBroadcastToWholeCard(benchmark::State& state) {
  PhaseBuilder phase;
  phase.home(0, 0, kDataBase, 256);
  for (std::uint16_t tile = 1; tile < kCardTiles; ++tile) {
    phase.transfer(0, 0, tile, kExchangeBase, 256);
  }
  lower(state, phase.finish());
}
BENCHMARK(BM_LowerBroadcastToWholeCard)->Unit(benchmark::kMillisecond);

// Tile 2k sends 64 words to tile 2k + 1: 736 point-to-point groups in one class.
void BM_LowerDisjointPairs(benchmark::State& state) {
  PhaseBuilder phase;
  for (std::uint16_t tile = 0; tile < kCardTiles; tile += 2) {
    phase.home(0, tile, kDataBase, 256);
    phase.transfer(0, tile, static_cast<std::uint16_t>(tile + 1), kExchangeBase, 256);
  }
  lower(state, phase.finish());
}
BENCHMARK(BM_LowerDisjointPairs)->Unit(benchmark::kMillisecond);

// Tile 0 sends state.range(0) one-word tensors, tensor g to tile 1 + g % 64:
// every pair of groups conflicts, so there are as many classes as groups.
void BM_LowerGroupsSharingOneSource(benchmark::State& state) {
  const auto groups = static_cast<std::uint32_t>(state.range(0));
  PhaseBuilder phase;
  for (std::uint32_t g = 0; g < groups; ++g) {
    phase.home(g, 0, kDataBase + 4 * g, 4);
    phase.transfer(g, 0, static_cast<std::uint16_t>(1 + g % 64), kExchangeBase + 4 * (g / 64), 4);
  }
  lower(state, phase.finish());
  state.SetComplexityN(groups);
}
BENCHMARK(BM_LowerGroupsSharingOneSource)
    ->Arg(1000)
    ->Arg(2000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

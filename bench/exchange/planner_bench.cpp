// Planning and merging cost of the operations the exchange lowering repeats
// for every transfer group and tile.
#include <benchmark/benchmark.h>

#include <vector>

#include "zuv/exchange/program_builder.hpp"
#include "zuv/exchange/row_edit.hpp"
#include "zuv/exchange/topology.hpp"

namespace zuv::exchange {
namespace {

void BM_PointToPoint(benchmark::State& state) {
  const Topology topology = Topology::r480();
  std::uint16_t receiver = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(topology.point_to_point(0, receiver, 100));
    // Cycles through 1..1471 and back: 1471 % 1471 + 1 gives 1, so the sender, tile 0, is never
    // its own receiver.
    receiver = static_cast<std::uint16_t>(receiver % 1471 + 1);
  }
}
BENCHMARK(BM_PointToPoint);

void BM_Multicast(benchmark::State& state) {
  const Topology topology = Topology::r480();
  std::vector<std::uint16_t> receivers;
  // Receivers 1..range(0); at 1471 that is every tile except sender 0.
  for (std::uint16_t r = 1; r <= state.range(0); ++r) receivers.push_back(r);
  for (auto _ : state) benchmark::DoNotOptimize(topology.multicast(0, receivers, 256, 0));
}
BENCHMARK(BM_Multicast)->Arg(1)->Arg(16)->Arg(256)->Arg(1471);

// One tile taking part in many exchanges one after another.
void BM_TileProgram(benchmark::State& state) {
  const Topology topology = Topology::r480();
  // The receiver side of a one-receiver multicast from tile 1 to tile 0 is the row every iteration
  // appends.
  const ScheduledRow row = topology.multicast(1, {0}, 64, 0).receivers[0];
  const std::uint32_t row_cycles = plan_event_cycles(row);
  for (auto _ : state) {
    PlanProgramBuilder builder;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      ScheduledRow shifted = row;
      // Each copy is offset to one past the builder's current event cycles, so it comes after
      // every row already appended.
      offset_plan(shifted, builder.event_cycles() + 1);
      builder.append_scheduled_row(shifted);
    }
    // The horizon reaches one row's cycles past the builder's event cycles after the last append.
    const std::uint32_t horizon = builder.event_cycles() + row_cycles;
    benchmark::DoNotOptimize(std::move(builder).finish(horizon));
  }
}
BENCHMARK(BM_TileProgram)->Arg(16)->Arg(512);

}  // namespace
}  // namespace zuv::exchange

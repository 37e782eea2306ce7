/*
 * Turns a graph into a schedule. Every tensor is first laid out across tiles. Then, for each
 * operation in graph order, an exchange phase moves any input shards not already laid out like the
 * output, followed by a compute phase that issues one kernel command per output tile. Memory is
 * planned over the finished phase list, and each tile's peak SRAM is derived from the resulting
 * allocations. validate_transfers checks each exchange before it is stored.
 */
#include "zuv/compiler/compile.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "zuv/common/log.hpp"
#include "zuv/compiler/error.hpp"
#include "zuv/compiler/layout.hpp"
#include "zuv/compiler/memory_plan.hpp"

namespace zuv::compiler {
namespace {

constexpr const char* kTarget = "zuv_compiler";

// The shards an operation's inputs must receive on the tiles of its output.
std::vector<Transfer> input_transfers(const Graph& graph, const Op& op,
                                      const std::vector<Layout>& layouts) {
  const auto& output_layout = layouts[op.output.index];
  std::vector<Transfer> transfers;
  for (auto input : op.inputs) {
    const auto& input_layout = layouts[input.index];
    // An input with the same tiles and sharding as the output already has its shards in place, so
    // it needs no transfer.
    if (input_layout.tiles == output_layout.tiles &&
        input_layout.sharding == output_layout.sharding) {
      continue;
    }
    auto shard = local_bytes(graph.at(input), input_layout);
    // The shard size is checked here, before it is narrowed to 32 bits for the Transfer.
    if (shard > std::numeric_limits<std::uint32_t>::max()) {
      // A shard beyond the 32-bit tile address space cannot be placed.
      throw CompileError::memory("address overflow");
    }
    const auto& sources = input_layout.tiles;
    for (std::size_t position = 0; position < output_layout.tiles.size(); ++position) {
      // Sources wrap around. With the input on tiles {a, b} and the output on four tiles,
      // positions 0 to 3 take a whole shard from a, b, a, b.
      auto source = sources[position % sources.size()];
      auto destination = output_layout.tiles[position];
      // A shard already on its destination tile is skipped; validate_transfers would reject a
      // transfer to the same tile.
      if (source == destination) continue;
      transfers.push_back(Transfer{source, destination, input, static_cast<std::uint32_t>(shard)});
    }
  }
  return transfers;
}

Phase::Compute compute_phase(const Graph& graph, const Op& op, const Layout& output_layout) {
  const auto& output = graph.at(op.output);
  Phase::Compute phase{op.id, {}};
  for (std::size_t position = 0; position < output_layout.tiles.size(); ++position) {
    // Only the command for the last output tile gets the "tail" specialization; every other one
    // gets "body".
    bool last = position + 1 == output_layout.tiles.size();
    KernelCommand command;
    command.tile = output_layout.tiles[position];
    command.output = op.output;
    command.inputs = op.inputs;
    command.specialization =
        SpecializationKey{std::string(operation_name(op.kind)), output.shape, worker_count(output),
                          last ? "tail" : "body", output_layout.alignment};
    phase.commands.push_back(std::move(command));
  }
  return phase;
}

}  // namespace

void validate_transfers(const std::vector<Transfer>& transfers) {
  std::set<std::pair<std::uint16_t, TensorId>> delivered;
  for (const auto& transfer : transfers) {
    if (transfer.source_tile == transfer.destination_tile || transfer.bytes == 0) {
      throw CompileError::graph("invalid exchange transfer");
    }
    // The pair is (destination tile, tensor), and emplace reports false when it is already
    // present.
    if (!delivered.emplace(transfer.destination_tile, transfer.tensor).second) {
      throw CompileError::graph("multiple sends target one tensor region in an epoch");
    }
  }
}

Schedule compile(const Graph& graph, const CompilerOptions& options) {
  log::info(kTarget, "compiling graph",
            {{"operations", graph.ops.size()},
             {"tensors", graph.tensors.size()},
             {"tiles", options.tile_count}});
  // The graph is checked before the options, and both are checked before any layout or phase is
  // built.
  graph.validate();
  if (!options.valid()) throw CompileError::graph("invalid compiler options");

  Schedule schedule;
  schedule.tile_count = options.tile_count;
  for (const auto& tensor : graph.tensors) {
    // Layouts are pushed in the order of graph.tensors, and later lookups use layouts[id.index].
    schedule.layouts.push_back(choose_layout(tensor, options.tile_count));
  }
  for (const auto& op : graph.ops) {
    auto transfers = input_transfers(graph, op, schedule.layouts);
    if (!transfers.empty()) {
      validate_transfers(transfers);
      // An exchange phase directly precedes the compute phase that reads what it delivers.
      schedule.phases.emplace_back(Phase::Exchange{std::move(transfers)});
    }
    schedule.phases.emplace_back(compute_phase(graph, op, schedule.layouts[op.output.index]));
  }
  schedule.allocations = plan_memory(graph, schedule.layouts, schedule.phases, options);

  // Peaks are measured from the lower of the two bases. With exchange_base 0x1000 and data_base
  // 0x8000, an allocation at 0x8000 of size 0x200 ends at 0x7200.
  auto memory_base = std::min(options.exchange_base, options.data_base);
  for (const auto& allocation : schedule.allocations) {
    auto end = allocation.address + allocation.size - memory_base;
    auto& peak = schedule.peak_sram[allocation.tile];
    peak = std::max(peak, end);
  }
  std::uint32_t peak_bytes = 0;
  // The largest per-tile peak, or 0 when there are no allocations.
  for (const auto& [tile, peak] : schedule.peak_sram) peak_bytes = std::max(peak_bytes, peak);

  // The builder runs only when debug events for this target pass the filter.
  log::debug(kTarget, "planned tile SRAM", [&] { return log::Fields{{"peak_bytes", peak_bytes}}; });
  log::info(kTarget, "graph compilation completed",
            {{"phases", schedule.phases.size()},
             {"allocations", schedule.allocations.size()},
             {"peak_bytes", peak_bytes}});
  return schedule;
}

}  // namespace zuv::compiler

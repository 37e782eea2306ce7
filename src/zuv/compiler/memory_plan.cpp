/*
 * Plans static SRAM per tile. Each tensor's phase lifetime is derived from the schedule. Home
 * regions for every shard are then placed in the data window, followed by staging regions for each
 * exchange phase in the exchange window. Placement is first fit, moving past any region on the
 * same tile whose bytes and lifetime both overlap the new one. AllocationIndex afterwards looks up
 * allocations by tensor and tile.
 */
#include "zuv/compiler/memory_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "zuv/compiler/error.hpp"
#include "zuv/compiler/layout.hpp"

namespace zuv::compiler {
namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void throw_address_overflow() { throw CompileError::memory("address overflow"); }

struct Lifetime {
  std::uint64_t produced = 0;
  std::uint64_t last_use = 0;
};

// produced is the index of the compute phase that writes the tensor, and last_use is the latest
// phase that reads it. A tensor no phase writes keeps produced at 0, so it is live from the start.
std::vector<Lifetime> tensor_lifetimes(const Graph& graph, const std::vector<Phase>& phases) {
  std::vector<Lifetime> lifetimes(graph.tensors.size());
  auto read_at = [&](TensorId tensor, std::uint64_t phase) {
    auto& lifetime = lifetimes.at(tensor.index);
    lifetime.last_use = std::max(lifetime.last_use, phase);
  };
  for (std::uint64_t index = 0; index < phases.size(); ++index) {
    if (const auto* exchange = phases[index].exchange()) {
      for (const auto& transfer : exchange->transfers) read_at(transfer.tensor, index);
    } else if (const auto* compute = phases[index].compute()) {
      const auto& op = graph.at(compute->op);
      for (auto input : op.inputs) read_at(input, index);
      lifetimes.at(op.output.index).produced = index;
    }
  }
  for (auto& lifetime : lifetimes) {
    // A tensor that is produced but never read stays live through its producing phase.
    lifetime.last_use = std::max(lifetime.last_use, lifetime.produced);
  }
  // Outputs stay live to the end of the schedule.
  for (auto output : graph.outputs) lifetimes.at(output.index).last_use = phases.size();
  return lifetimes;
}

}  // namespace

// alignment must be nonzero. For example, 20 aligned to 16 has remainder 4 and step 12, giving 32.
// The step is checked against the headroom left below the 32-bit maximum so that the sum cannot
// pass it.
std::uint32_t align_u32(std::uint64_t value, std::uint32_t alignment) {
  auto remainder = value % alignment;
  if (remainder == 0) {
    if (value > kU32Max) throw_address_overflow();
    return static_cast<std::uint32_t>(value);
  }
  auto step = alignment - remainder;
  if (value > kU32Max || step > kU32Max - value) throw_address_overflow();
  return static_cast<std::uint32_t>(value + step);
}

// Both ends are inclusive, so [2, 3] and [3, 5] overlap at phase 3.
bool lifetimes_overlap(std::uint64_t a_start, std::uint64_t a_end, std::uint64_t b_start,
                       std::uint64_t b_end) {
  return a_start <= b_end && b_start <= a_end;
}

void allocate_region(std::vector<Allocation>& allocations, RegionsByTile& by_tile, TensorId tensor,
                     std::uint16_t tile, std::uint32_t size, std::uint64_t live_from,
                     std::uint64_t live_until, std::uint32_t alignment, AllocationKind kind,
                     std::uint32_t allocation_base, std::uint32_t allocation_limit,
                     std::string_view label) {
  auto& regions = by_tile[tile];
  std::uint64_t address = allocation_base;
  std::uint64_t end = 0;
  // Each pass finds the first conflicting region and jumps to its aligned end. That end lies past
  // the current address, so the address strictly rises until it finds a gap or overflows.
  for (;;) {
    end = address + size;
    if (end > kU32Max) throw_address_overflow();
    auto conflict = std::find_if(regions.begin(), regions.end(), [&](const Allocation& region) {
      std::uint64_t region_end = std::uint64_t{region.address} + region.size;
      return lifetimes_overlap(region.live_from, region.live_until, live_from, live_until) &&
             address < region_end && region.address < end;
    });
    if (conflict == regions.end()) break;
    address = align_u32(std::uint64_t{conflict->address} + conflict->size, alignment);
  }
  // The window limit is checked only once a gap is found. end is exclusive, so a region ending
  // exactly at the limit fits.
  if (end > allocation_limit) {
    throw CompileError::memory(
        fmt::format("tile {} exceeds data limit allocating {}", tile, label));
  }
  const auto placed = static_cast<std::uint32_t>(address);
  const Allocation region{tensor, tile, placed, size, live_from, live_until, kind};
  regions.push_back(region);
  allocations.push_back(region);
}

std::vector<Allocation> plan_memory(const Graph& graph, const std::vector<Layout>& layouts,
                                    const std::vector<Phase>& phases,
                                    const CompilerOptions& options) {
  auto lifetimes = tensor_lifetimes(graph, phases);
  std::vector<Allocation> allocations;
  RegionsByTile by_tile;

  for (const auto& tensor : graph.tensors) {
    const auto& layout = layouts.at(tensor.id.index);
    // Shard sizes are rounded up to the layout alignment, so each region occupies whole alignment
    // steps.
    auto size = align_u32(local_bytes(tensor, layout), layout.alignment);
    const auto& lifetime = lifetimes[tensor.id.index];
    for (auto tile : layout.tiles) {
      allocate_region(allocations, by_tile, tensor.id, tile, size, lifetime.produced,
                      lifetime.last_use, layout.alignment, AllocationKind::home(),
                      options.data_base, options.data_limit, tensor.name);
    }
  }

  for (std::uint64_t index = 0; index < phases.size(); ++index) {
    const auto* exchange = phases[index].exchange();
    if (!exchange) continue;
    // One staging region per tensor and destination of the phase.
    std::set<std::pair<TensorId, std::uint16_t>> staged;
    for (const auto& transfer : exchange->transfers) {
      // Repeated transfers of one tensor to one destination within a phase share one staging
      // region, sized by the first such transfer.
      if (!staged.emplace(transfer.tensor, transfer.destination_tile).second) continue;
      // Staging lives over phases [index, index + 1]. Under the inclusive overlap test it
      // therefore also avoids regions live in the next phase.
      allocate_region(allocations, by_tile, transfer.tensor, transfer.destination_tile,
                      align_u32(transfer.bytes, 16), index, index + 1, 16,
                      AllocationKind::exchange_staging(index), options.exchange_base,
                      options.exchange_limit,
                      fmt::format("tensor {} exchange staging", transfer.tensor.index));
    }
  }
  return allocations;
}

AllocationIndex::AllocationIndex(const std::vector<Allocation>& allocations) {
  for (const auto& allocation : allocations) {
    // Stores pointers into the caller's vector, keeping allocation-list order within each pair.
    by_pair_[{allocation.tensor, allocation.tile}].push_back(&allocation);
  }
}

std::span<const Allocation* const> AllocationIndex::at(TensorId tensor, std::uint16_t tile) const {
  auto found = by_pair_.find({tensor, tile});
  if (found == by_pair_.end()) return {};
  return found->second;
}

}  // namespace zuv::compiler

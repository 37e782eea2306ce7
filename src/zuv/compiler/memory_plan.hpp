#pragma once
// The static SRAM plan of a schedule: a home region per tensor shard in the
// data window and a staging region per transfer in the exchange window,
// placed first fit; regions of one tile share bytes when their lifetimes
// do not overlap.
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "zuv/compiler/allocation.hpp"
#include "zuv/compiler/graph.hpp"
#include "zuv/compiler/options.hpp"
#include "zuv/compiler/schedule.hpp"

namespace zuv::compiler {

// Every region of the schedule: home regions (tensor order, then tile order),
// then staging regions (phase order, then transfer order). Throws
// CompileError (Memory) when a region does not fit.
std::vector<Allocation> plan_memory(const Graph& graph, const std::vector<Layout>& layouts,
                                    const std::vector<Phase>& phases,
                                    const CompilerOptions& options);

using RegionsByTile = std::map<std::uint16_t, std::vector<Allocation>>;

// Places one region at the lowest address reached by hopping over the tile's
// conflicting regions in insertion order, and appends it to both lists.
void allocate_region(std::vector<Allocation>& allocations, RegionsByTile& by_tile, TensorId tensor,
                     std::uint16_t tile, std::uint32_t size, std::uint64_t live_from,
                     std::uint64_t live_until, std::uint32_t alignment, AllocationKind kind,
                     std::uint32_t allocation_base, std::uint32_t allocation_limit,
                     std::string_view label);

// value rounded up to a multiple of alignment (never 0); throws the Memory
// error "address overflow" when that does not fit 32 bits.
std::uint32_t align_u32(std::uint64_t value, std::uint32_t alignment);

// Inclusive phase ranges [a_start, a_end] and [b_start, b_end] share a phase.
bool lifetimes_overlap(std::uint64_t a_start, std::uint64_t a_end, std::uint64_t b_start,
                       std::uint64_t b_end);

// The allocations of each (tensor, tile) pair, in allocation-list order. The
// allocation list must outlive the index.
class AllocationIndex {
 public:
  explicit AllocationIndex(const std::vector<Allocation>& allocations);

  // Empty for a pair without allocations.
  std::span<const Allocation* const> at(TensorId tensor, std::uint16_t tile) const;

 private:
  std::map<std::pair<TensorId, std::uint16_t>, std::vector<const Allocation*>> by_pair_;
};

}  // namespace zuv::compiler

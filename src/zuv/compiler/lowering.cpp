/*
 * Lowers each exchange phase of a schedule into per-tile exchange programs. The transfers are
 * turned into groups and colour classes of group indices, and the classes are ordered so that
 * every group's source holds its data by the time its class runs. Each group then gets sender and
 * receiver rows planned by the topology, with SRAM addresses taken from the allocation index, and
 * those rows are appended to one program builder per tile. Classes run back to back, each starting
 * one cycle after the previous class's last event. PhaseLowering holds the state of a single
 * phase, and lower_exchanges builds a fresh one for each phase.
 */
#include "zuv/compiler/lowering.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <list>
#include <set>
#include <utility>

#include "zuv/common/log.hpp"
#include "zuv/compiler/compile.hpp"
#include "zuv/compiler/error.hpp"
#include "zuv/compiler/exchange_colouring.hpp"
#include "zuv/compiler/exchange_groups.hpp"
#include "zuv/compiler/memory_plan.hpp"
#include "zuv/exchange/error.hpp"
#include "zuv/exchange/program_builder.hpp"
#include "zuv/exchange/row_edit.hpp"

namespace zuv::compiler {
namespace {

constexpr const char* kTarget = "zuv_compiler";

using Holding = std::pair<TensorId, std::uint16_t>;  // a tensor's data on a tile

// The live range is read as half-open, [live_from, live_until), and only staging made for an
// earlier phase counts.
bool is_earlier_staging_live_at(const Allocation& allocation, std::uint64_t phase) {
  return allocation.kind.is_staging() && allocation.kind.phase < phase &&
         allocation.live_from <= phase && phase < allocation.live_until;
}

// Lowers one exchange phase; the state of one call of lower_exchanges.
class PhaseLowering {
 public:
  PhaseLowering(const Schedule& schedule, const AllocationIndex& index,
                const exchange::Topology& topology, std::uint64_t phase)
      : schedule_(schedule), index_(index), topology_(topology), phase_(phase) {}

  LoweredExchangePhase lower(const std::vector<Transfer>& transfers) {
    validate_transfers(transfers);
    const auto groups = group_transfers(transfers);
    const auto classes = colour_groups(groups);
    const auto order = execution_order(groups, classes);

    std::uint32_t horizon = 0;
    // The whole phase is one launch whenever at least one class exists.
    cost_.launches = order.empty() ? 0 : 1;
    for (const auto* members : order) {
      // The first class starts at cycle 0; each later class starts one cycle past the horizon
      // reached so far. For example, a horizon of 40 gives offset 41.
      std::uint32_t offset = horizon == 0 ? 0 : saturating_next(horizon);
      std::uint32_t class_horizon = horizon;
      for (auto index : *members) {
        // Every group in a class shares the same offset, and the class ends at the latest
        // last-event cycle among its groups.
        class_horizon = std::max(class_horizon, lower_group(groups[index], offset));
      }
      horizon = class_horizon;
    }
    cost_.estimated_cycles = horizon;

    LoweredExchangeEpoch epoch;
    for (auto& [tile, builder] : builders_) {
      // Builders exist only for tiles that appear as a source or destination, and each one is
      // finished with the common phase horizon. Moving out of builders_ means lower can run only
      // once per object.
      epoch.tile_rows.emplace(tile, std::move(builder).finish(horizon));
    }
    log::debug(kTarget, "composed exchange programs", [&] {
      return log::Fields{{"horizon", horizon},
                         {"tile_rows", log::Shown{tile_rows_text(epoch.tile_rows)}}};
    });
    LoweredExchangePhase result{phase_, {}, cost_};
    // A phase without groups still returns its index and cost, but with no epoch.
    if (!lowered_.empty()) {
      epoch.groups = std::move(lowered_);
      epoch.cost = cost_;
      result.epochs.push_back(std::move(epoch));
    }
    return result;
  }

 private:
  // Holding at the maximum keeps the offset from wrapping round to 0.
  static std::uint32_t saturating_next(std::uint32_t value) {
    return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
  }

  template <typename Range>
  static std::string list_text(const Range& values) {
    return fmt::format("[{}]", fmt::join(values, ", "));
  }

  static log::Fields row_fields(const LoweredExchangeGroup& group,
                                const std::vector<std::uint32_t>& to) {
    std::vector<std::string> receivers;
    for (const auto& row : group.receivers) receivers.push_back(list_text(row));
    return {{"source", group.source_tile},
            {"destinations", log::Shown{list_text(group.destination_tiles)}},
            {"destination_addresses", log::Shown{list_text(to)}},
            {"sender", log::Shown{list_text(group.sender)}},
            {"receivers", log::Shown{list_text(receivers)}}};
  }

  static std::string tile_rows_text(
      const std::map<std::uint16_t, std::vector<std::uint32_t>>& rows) {
    std::vector<std::string> entries;
    for (const auto& [tile, words] : rows) {
      entries.push_back(fmt::format("{}: {}", tile, list_text(words)));
    }
    return fmt::format("{{{}}}", fmt::join(entries, ", "));
  }

  // Classes ordered so that every group's source holds its data when its
  // class runs: the lowest remaining colour whose sources are all available.
  std::vector<const std::vector<std::size_t>*> execution_order(
      const std::vector<PendingGroup>& groups,
      const std::vector<std::vector<std::size_t>>& classes) {
    // Home shards and still-live earlier staging count as held before the phase. That snapshot is
    // kept in available_before_ so source_address can tell pre-phase data from data delivered
    // within the phase.
    std::set<Holding> available;
    for (const auto& allocation : schedule_.allocations) {
      if (allocation.kind.is_home() || is_earlier_staging_live_at(allocation, phase_)) {
        available.emplace(allocation.tensor, allocation.tile);
      }
    }
    available_before_ = available;

    // A list: classes leave from anywhere, usually the front, in constant time.
    std::list<const std::vector<std::size_t>*> remaining;
    for (const auto& members : classes) remaining.push_back(&members);
    std::vector<const std::vector<std::size_t>*> order;
    while (!remaining.empty()) {
      // Takes the first class, in list order, whose every group source is held. For example, if
      // class 0 reads (T, 3) and only class 1 delivers it there, class 1 runs first.
      auto ready = std::find_if(remaining.begin(), remaining.end(), [&](const auto* members) {
        return std::all_of(members->begin(), members->end(), [&](std::size_t index) {
          return available.count({groups[index].tensor, groups[index].source}) != 0;
        });
      });
      // No class being ready means the remaining classes wait on each other.
      if (ready == remaining.end()) {
        throw CompileError::graph("exchange staging dependencies contain a cycle");
      }
      // Once a class is scheduled, its destinations count as holders, which can make later classes
      // ready.
      for (auto index : **ready) {
        for (auto destination : groups[index].destinations) {
          available.emplace(groups[index].tensor, destination);
        }
      }
      order.push_back(*ready);
      remaining.erase(ready);
    }
    return order;
  }

  std::uint32_t source_address(const PendingGroup& group) const {
    enum class Kind { EarlierStaging, Home, SamePhaseStaging };
    auto matches = [&](const Allocation& allocation, Kind kind) {
      switch (kind) {
        case Kind::EarlierStaging:
          return is_earlier_staging_live_at(allocation, phase_);
        case Kind::Home:
          return allocation.kind.is_home();
        case Kind::SamePhaseStaging:
          return allocation.kind.is_staging_of(phase_);
      }
      return false;
    };
    // Data that was on the tile before the phase is read from where it was;
    // data delivered by an earlier class of this phase from its staging region.
    const bool held_before = available_before_.count({group.tensor, group.source}) != 0;
    // Pre-phase data prefers earlier staging, then home, then same-phase staging. Data delivered
    // within the phase prefers same-phase staging, then earlier staging, then home.
    const Kind preference[3] = {
        held_before ? Kind::EarlierStaging : Kind::SamePhaseStaging,
        held_before ? Kind::Home : Kind::EarlierStaging,
        held_before ? Kind::SamePhaseStaging : Kind::Home,
    };
    // Within one kind, the first matching candidate in allocation-list order wins.
    auto candidates = index_.at(group.tensor, group.source);
    for (auto kind : preference) {
      for (const auto* candidate : candidates) {
        if (matches(*candidate, kind)) return candidate->address;
      }
    }
    throw CompileError::memory(fmt::format("missing source allocation for tensor {} on tile {}",
                                           group.tensor.index, group.source));
  }

  // A destination must have a staging region made for this very phase.
  std::uint32_t destination_address(const PendingGroup& group, std::uint16_t destination) const {
    for (const auto* candidate : index_.at(group.tensor, destination)) {
      if (candidate->kind.is_staging_of(phase_)) return candidate->address;
    }
    throw CompileError::memory(fmt::format("missing staging allocation for tensor {} on tile {}",
                                           group.tensor.index, destination));
  }

  // Plans, places and records one group; returns its last event cycle.
  std::uint32_t lower_group(const PendingGroup& group, std::uint32_t offset) {
    // For example, 12 bytes gives 3 words, while 10 bytes or 0 bytes is rejected.
    if (group.bytes == 0 || group.bytes % 4 != 0) {
      throw CompileError::graph(
          fmt::format("tensor {} exchange size is not whole words", group.tensor.index));
    }
    const std::uint32_t words = group.bytes / 4;
    const auto from = source_address(group);
    std::vector<std::uint32_t> to;
    for (auto destination : group.destinations) {
      to.push_back(destination_address(group, destination));
    }

    LoweredExchangeGroup lowered;
    lowered.source_tile = group.source;
    lowered.destination_tiles = group.destinations;
    lowered.tensor = group.tensor;
    lowered.bytes = group.bytes;
    lowered.addressing = ExchangeAddressing::Absolute;
    // A point-to-point plan is used only for a single destination in a class starting at cycle 0.
    // Anything else is planned as a multicast from cycle 0 and then shifted by the offset.
    if (group.destinations.size() == 1 && offset == 0) {
      auto plan = topology_.point_to_point(group.source, group.destinations[0], words);
      lowered.sender = plan.sender;
      lowered.receivers.push_back(
          exchange::finalize_point_receiver(plan.receiver, topology_.physical(group.source)));
    } else {
      auto plan = topology_.multicast(group.source, group.destinations, words, 0);
      lowered.sender = plan.sender;
      lowered.receivers = std::move(plan.receivers);
      exchange::offset_plan(lowered.sender, offset);
      for (auto& receiver : lowered.receivers) exchange::offset_plan(receiver, offset);
    }
    // Addresses are patched after the offset shift. The receivers are indexed like the destination
    // list, so the plan's receivers must come in destination order.
    exchange::patch_sender_address(lowered.sender, from);
    for (std::size_t i = 0; i < lowered.receivers.size(); ++i) {
      exchange::patch_receiver_address(lowered.receivers[i], to[i]);
    }
    log::debug(kTarget, "lowered multicast rows", [&] { return row_fields(lowered, to); });

    // The sender row goes to the source tile's builder, and receiver i goes to the builder of
    // destination i.
    builders_[group.source].append_scheduled_row(lowered.sender);
    std::uint32_t cycles = exchange::plan_event_cycles(lowered.sender);
    for (std::size_t i = 0; i < lowered.receivers.size(); ++i) {
      builders_[group.destinations[i]].append_scheduled_row(lowered.receivers[i]);
      cycles = std::max(cycles, exchange::plan_event_cycles(lowered.receivers[i]));
    }
    // Payload counts a group's words once, however many destinations the group has.
    cost_.payload_words += words;
    lowered_.push_back(std::move(lowered));
    return cycles;
  }

  const Schedule& schedule_;
  const AllocationIndex& index_;
  const exchange::Topology& topology_;
  const std::uint64_t phase_;

  // The pairs held before the phase, set by execution_order and read by source_address.
  std::set<Holding> available_before_;
  std::map<std::uint16_t, exchange::PlanProgramBuilder> builders_;
  std::vector<LoweredExchangeGroup> lowered_;
  ExchangeCost cost_;
};

}  // namespace

std::vector<LoweredExchangePhase> Schedule::lower_exchanges(
    const exchange::Topology& topology) const {
  // The topology needs at least as many tiles as the schedule uses.
  if (topology.tile_count() < tile_count) {
    throw CompileError::graph("exchange topology has too few tiles");
  }
  // The index keeps pointers into allocations, which outlives it for the whole call.
  const AllocationIndex index(allocations);
  std::vector<LoweredExchangePhase> lowered;
  std::uint32_t launches = 0;
  for (std::uint64_t phase = 0; phase < phases.size(); ++phase) {
    const auto* exchange_phase = phases[phase].exchange();
    // Compute phases are skipped, but each lowered result keeps its index in the full phase list.
    if (!exchange_phase) continue;
    try {
      lowered.push_back(
          PhaseLowering(*this, index, topology, phase).lower(exchange_phase->transfers));
    } catch (const exchange::ExchangeError& error) {
      // An ExchangeError is rethrown as a CompileError that carries the original as a nested
      // exception.
      std::throw_with_nested(CompileError::wrap(error));
    }
    launches += lowered.back().cost.launches;
  }
  log::info(kTarget, "lowered exchange schedule",
            {{"phases", lowered.size()}, {"launches", launches}});
  return lowered;
}

}  // namespace zuv::compiler

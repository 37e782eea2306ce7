/*
 * Defines the nlohmann::json to_json overloads, which the library finds by argument-dependent
 * lookup in this namespace. Assigning a record, or a vector of records, to a json value therefore
 * converts each nested field through these same functions. Ids become bare integers, enums become
 * their enumerator names as strings, and records become objects keyed by field names. Phase and
 * AllocationKind become an object whose one key names the alternative, except a home allocation,
 * which is the bare string "Home".
 */
#include "zuv/compiler/json.hpp"

namespace zuv::compiler {

using nlohmann::json;

void to_json(json& j, TensorId id) { j = id.index; }

void to_json(json& j, OpId id) { j = id.index; }

void to_json(json& j, Sharding sharding) {
  switch (sharding) {
    case Sharding::Replicated:
      j = "Replicated";
      return;
    case Sharding::Rows:
      j = "Rows";
      return;
    case Sharding::Columns:
      j = "Columns";
      return;
    case Sharding::Heads:
      j = "Heads";
      return;
  }
}

// The nested tensor id and sharding go through the overloads above, so the tensor field is an
// integer and the sharding field is a name such as "Rows".
void to_json(json& j, const Layout& layout) {
  j = json{{"tensor", layout.tensor},
           {"tiles", layout.tiles},
           {"sharding", layout.sharding},
           {"alignment", layout.alignment}};
}

void to_json(json& j, const Transfer& transfer) {
  j = json{{"source_tile", transfer.source_tile},
           {"destination_tile", transfer.destination_tile},
           {"tensor", transfer.tensor},
           {"bytes", transfer.bytes}};
}

void to_json(json& j, const SpecializationKey& key) {
  j = json{{"operation", key.operation},
           {"shape", key.shape},
           {"worker_count", key.worker_count},
           {"role", key.role},
           {"alignment", key.alignment}};
}

void to_json(json& j, const KernelCommand& command) {
  j = json{{"tile", command.tile},
           {"output", command.output},
           {"inputs", command.inputs},
           {"arguments", command.arguments},
           {"specialization", command.specialization},
           {"metadata", command.metadata}};
}

void to_json(json& j, const Phase& phase) {
  // Exchange is tested first, giving {"Exchange": {"transfers": [...]}}; a compute phase gives
  // {"Compute": {"op": ..., "commands": [...]}}.
  if (const auto* exchange = phase.exchange()) {
    j = json{{"Exchange", json{{"transfers", exchange->transfers}}}};
  } else if (const auto* compute = phase.compute()) {
    j = json{{"Compute", json{{"op", compute->op}, {"commands", compute->commands}}}};
  }
}

void to_json(json& j, const AllocationKind& kind) {
  if (kind.is_home()) {
    j = "Home";
  } else {
    // The phase field is converted by the overload for its own type.
    j = json{{"ExchangeStaging", json{{"phase", kind.phase}}}};
  }
}

void to_json(json& j, const Allocation& allocation) {
  j = json{{"tensor", allocation.tensor},
           {"tile", allocation.tile},
           {"address", allocation.address},
           {"size", allocation.size},
           {"live_from", allocation.live_from},
           {"live_until", allocation.live_until},
           {"kind", allocation.kind}};
}

void to_json(json& j, const Schedule& schedule) {
  j = json{{"layouts", schedule.layouts},
           {"phases", schedule.phases},
           {"allocations", schedule.allocations},
           {"tile_count", schedule.tile_count},
           {"peak_sram", tile_map_json(schedule.peak_sram)}};
}

void to_json(json& j, ExchangeAddressing addressing) {
  // Only two names exist: any value other than Relative is written as "Absolute".
  j = addressing == ExchangeAddressing::Relative ? "Relative" : "Absolute";
}

void to_json(json& j, const ExchangeCost& cost) {
  j = json{{"launches", cost.launches},
           {"estimated_cycles", cost.estimated_cycles},
           {"payload_words", cost.payload_words}};
}

void to_json(json& j, const LoweredExchangeGroup& group) {
  j = json{{"source_tile", group.source_tile}, {"destination_tiles", group.destination_tiles},
           {"tensor", group.tensor},           {"bytes", group.bytes},
           {"addressing", group.addressing},   {"sender", group.sender},
           {"receivers", group.receivers}};
}

void to_json(json& j, const LoweredExchangeEpoch& epoch) {
  j = json{{"groups", epoch.groups},
           {"tile_rows", tile_map_json(epoch.tile_rows)},
           {"cost", epoch.cost}};
}

void to_json(json& j, const LoweredExchangePhase& phase) {
  j = json{{"phase", phase.phase}, {"epochs", phase.epochs}, {"cost", phase.cost}};
}

}  // namespace zuv::compiler

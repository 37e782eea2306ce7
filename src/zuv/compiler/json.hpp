#pragma once
// The JSON form of the compile result and of lowered exchanges. Every record becomes an object
// keyed by its field names; the value tree sorts keys, so documents list them in ascending byte
// order. Ids are bare integers, tile-keyed maps use decimal strings as keys, and no floating-point
// value occurs.
#include <nlohmann/json.hpp>

#include "zuv/compiler/lowered_exchange.hpp"
#include "zuv/compiler/schedule.hpp"

namespace zuv::compiler {

void to_json(nlohmann::json& json, TensorId id);
void to_json(nlohmann::json& json, OpId id);
void to_json(nlohmann::json& json, Sharding sharding);
void to_json(nlohmann::json& json, const Layout& layout);
void to_json(nlohmann::json& json, const Transfer& transfer);
void to_json(nlohmann::json& json, const SpecializationKey& key);
void to_json(nlohmann::json& json, const KernelCommand& command);
void to_json(nlohmann::json& json, const Phase& phase);
void to_json(nlohmann::json& json, const AllocationKind& kind);
void to_json(nlohmann::json& json, const Allocation& allocation);
void to_json(nlohmann::json& json, const Schedule& schedule);

void to_json(nlohmann::json& json, ExchangeAddressing addressing);
void to_json(nlohmann::json& json, const ExchangeCost& cost);
void to_json(nlohmann::json& json, const LoweredExchangeGroup& group);
void to_json(nlohmann::json& json, const LoweredExchangeEpoch& epoch);
void to_json(nlohmann::json& json, const LoweredExchangePhase& phase);

// A tile-keyed map as an object with the tile numbers in decimal as keys.
template <typename Value>
nlohmann::json tile_map_json(const std::map<std::uint16_t, Value>& map) {
  auto object = nlohmann::json::object();
  for (const auto& [tile, value] : map) object[std::to_string(tile)] = value;
  return object;
}

}  // namespace zuv::compiler

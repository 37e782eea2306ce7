#pragma once
// Exchange phases lowered to per-tile exchange programs.
#include <cstdint>
#include <map>
#include <vector>

#include "zuv/compiler/graph.hpp"
#include "zuv/exchange/words.hpp"

namespace zuv::compiler {

enum class ExchangeAddressing { Relative, Absolute };

struct ExchangeCost {
  std::uint32_t launches = 0;
  std::uint64_t estimated_cycles = 0;
  std::uint64_t payload_words = 0;
  bool operator==(const ExchangeCost&) const = default;
};

// One source tile sending one tensor piece to one or more tiles.
struct LoweredExchangeGroup {
  std::uint16_t source_tile = 0;
  std::vector<std::uint16_t> destination_tiles;  // ascending, no repeats
  TensorId tensor;
  std::uint32_t bytes = 0;  // received by each destination
  ExchangeAddressing addressing = ExchangeAddressing::Absolute;
  exchange::ScheduledRow sender{};
  std::vector<exchange::ScheduledRow> receivers;  // in destination order
  bool operator==(const LoweredExchangeGroup&) const = default;
};

struct LoweredExchangeEpoch {
  std::vector<LoweredExchangeGroup> groups;                       // classes in execution order
  std::map<std::uint16_t, std::vector<std::uint32_t>> tile_rows;  // finished programs
  ExchangeCost cost;
  bool operator==(const LoweredExchangeEpoch&) const = default;
};

struct LoweredExchangePhase {
  std::uint64_t phase = 0;                   // index in the schedule's phase list
  std::vector<LoweredExchangeEpoch> epochs;  // empty without groups, else one
  ExchangeCost cost;
  bool operator==(const LoweredExchangePhase&) const = default;
};

}  // namespace zuv::compiler

#pragma once
// The logical-to-physical tile map of one card model, and the planners that
// work on it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zuv/exchange/plan.hpp"

namespace zuv::exchange {

// The r480 map for one logical tile (0..=1471).
std::uint16_t r480_logical_to_physical(std::uint16_t logical);

class Topology {
 public:
  explicit Topology(std::vector<std::uint16_t> logical_to_physical)
      : logical_to_physical_(std::move(logical_to_physical)) {}

  // The r480 card: 1472 tiles, a bijection onto the physical tiles 0..=1471.
  static Topology r480();

  std::size_t tile_count() const { return logical_to_physical_.size(); }

  // Throws the Tile error for a logical tile at or beyond the tile count.
  std::uint16_t physical(std::uint16_t logical) const;

  // Plans count words from one logical tile to another: the sender row and
  // the receiver row template.
  Plan point_to_point(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                      std::uint32_t count) const;

  // Plans the same count words from one tile to every receiver, the whole
  // exchange starting schedule_offset cycles later than it could.
  MulticastPlan multicast(std::uint16_t sender_logical,
                          const std::vector<std::uint16_t>& receiver_logical, std::uint32_t count,
                          std::uint32_t schedule_offset) const;

 private:
  std::vector<std::uint16_t> logical_to_physical_;
};

}  // namespace zuv::exchange

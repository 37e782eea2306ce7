#pragma once
// One region of one tile's SRAM, as planned for a whole schedule.
#include <cstdint>

#include "zuv/compiler/graph.hpp"

namespace zuv::compiler {

struct AllocationKind {
  enum class Tag { Home, ExchangeStaging };

  static AllocationKind home() { return {Tag::Home, 0}; }
  // The region that the transfers of exchange phase `phase` fill.
  static AllocationKind exchange_staging(std::uint64_t phase) {
    return {Tag::ExchangeStaging, phase};
  }

  bool is_home() const { return tag == Tag::Home; }
  bool is_staging() const { return tag == Tag::ExchangeStaging; }
  bool is_staging_of(std::uint64_t p) const { return is_staging() && phase == p; }

  bool operator==(const AllocationKind& other) const {
    return tag == other.tag && (tag == Tag::Home || phase == other.phase);
  }

  Tag tag = Tag::Home;
  std::uint64_t phase = 0;  // meaningful for ExchangeStaging only
};

struct Allocation {
  TensorId tensor;
  std::uint16_t tile = 0;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint64_t live_from = 0;   // first phase index using the region
  std::uint64_t live_until = 0;  // last phase index using it, inclusive
  AllocationKind kind;

  bool operator==(const Allocation&) const = default;
};

}  // namespace zuv::compiler
